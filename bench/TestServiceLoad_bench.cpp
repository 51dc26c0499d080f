// One tarq.testsvc child under the load of a small site: 200 control sessions, each with one GET a
// second, and 16 stream sessions at 30 frames a second of 30000 bytes, all over loopback from
// plain sockets. Two phases of 5 s: the control sessions alone, then with the streams. Reported:
// the child's processor time per request (first phase) and per delivered frame (second phase,
// less the requests' share), the requests' p99 round trip in each phase, and what arrived.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ProcessCpuTime.h"
#include "tests/system/testing/SspPacketPeer.h"
#include "tests/system/testing/TestServiceChild.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kControlSessions = 200;
constexpr int kControlThreads = 4;
constexpr int kStreamSessions = 16;
constexpr auto kPhase = std::chrono::seconds(5);
constexpr const char* kNode = "node=\"tarq.testsvc[0]\"";

struct Phase {
    uint64_t cpuMicros = 0;
    long requests = 0;
    long frames = 0;
    double p99Micros = 0;
};

// Each control thread asks its peers in turn, one GET per peer a second, spread over the second.
class ControlLoad {
public:
    bool Open(uint16_t port) {
        for (int i = 0; i < kControlSessions; ++i) {
            auto peer = std::make_unique<ssp_peer::Peer>();
            if (!peer->Connect(port)) return false;
            auto reply = peer->Ask(ssp_peer::Request(-1, "START", "control.test", {kNode}));
            if (!reply || reply->command != "OK.START") return false;
            m_numbers.push_back(reply->session);
            m_peers.push_back(std::move(peer));
        }
        return true;
    }
    // Runs for the duration; the round trips in microseconds.
    std::vector<double> Run(Clock::duration duration) {
        std::vector<double> trips;
        std::mutex mutex;
        std::vector<std::thread> threads;
        const Clock::time_point start = Clock::now();
        for (int t = 0; t < kControlThreads; ++t) {
            threads.emplace_back([&, t] {
                std::vector<double> own;
                const int perThread = kControlSessions / kControlThreads;
                const auto gap = std::chrono::microseconds(1000000 / perThread);
                for (int round = 0; Clock::now() - start < duration; ++round) {
                    const int k = round % perThread;
                    std::this_thread::sleep_until(start + gap * round);
                    const int index = t * perThread + k;
                    const std::string request = ssp_peer::Request(m_numbers[index], "GET", "control.test",
                                                                  {kNode, "name=\"greeting\""});
                    const Clock::time_point asked = Clock::now();
                    auto reply = m_peers[index]->Ask(request);
                    if (reply && reply->command == "OK.GET")
                        own.push_back(std::chrono::duration<double, std::micro>(Clock::now() - asked).count());
                }
                std::lock_guard<std::mutex> guard(mutex);
                trips.insert(trips.end(), own.begin(), own.end());
            });
        }
        for (std::thread& thread : threads) thread.join();
        return trips;
    }

private:
    std::vector<std::unique_ptr<ssp_peer::Peer>> m_peers;
    std::vector<int> m_numbers;
};

// Each stream peer reads its frames on a thread of its own until stopped.
class StreamLoad {
public:
    bool Open(uint16_t port) {
        for (int i = 0; i < kStreamSessions; ++i) {
            auto peer = std::make_unique<ssp_peer::Peer>();
            if (!peer->Connect(port)) return false;
            // The session is bound to the stream object before the reply goes out, so the
            // object's first frames may come ahead of "OK.START".
            auto reply = peer->Ask(ssp_peer::Request(-1, "START", "stream.video.test", {kNode, "rate=30"}));
            while (reply && reply->command == "DATA") reply = peer->Read();
            if (!reply || reply->command != "OK.START") return false;
            m_peers.push_back(std::move(peer));
        }
        for (auto& peer : m_peers) {
            m_threads.emplace_back([this, raw = peer.get()] {
                while (!m_stop) {
                    auto frame = raw->Read(500);
                    if (frame && frame->command == "DATA" && m_counting) ++m_frames;
                }
            });
        }
        return true;
    }
    void Count(bool on) { m_counting = on; }
    long Frames() const { return m_frames; }
    ~StreamLoad() {
        m_stop = true;
        for (std::thread& thread : m_threads) thread.join();
    }

private:
    std::vector<std::unique_ptr<ssp_peer::Peer>> m_peers;
    std::vector<std::thread> m_threads;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_counting{false};
    std::atomic<long> m_frames{0};
};

double P99(std::vector<double> trips) {
    if (trips.empty()) return 0;
    std::sort(trips.begin(), trips.end());
    return trips[std::min(trips.size() - 1, trips.size() * 99 / 100)];
}

Phase Measure(int pid, ControlLoad& controls, StreamLoad* streams) {
    Phase phase;
    const uint64_t before = platform::ProcessCpuTimeMicroseconds(pid).value_or(0);
    const long framesBefore = streams ? streams->Frames() : 0;
    const std::vector<double> trips = controls.Run(kPhase);
    phase.frames = streams ? streams->Frames() - framesBefore : 0;
    phase.cpuMicros = platform::ProcessCpuTimeMicroseconds(pid).value_or(0) - before;
    phase.requests = static_cast<long>(trips.size());
    phase.p99Micros = P99(trips);
    return phase;
}

void BM_TestServiceLoad(benchmark::State& state) {
    for (auto _ : state) {
        TestServiceChild service;
        service.Configure("<greeting value=\"hello\"/><frameSize type=\"long\" value=\"30000\"/>"
                          "<frameRate type=\"long\" value=\"30\"/>");
        if (!service.Start(TESTSVC_PATH)) {
            state.SkipWithError("tarq.testsvc did not start");
            return;
        }
        ControlLoad controls;
        if (!controls.Open(service.Port())) {
            state.SkipWithError("control sessions did not start");
            return;
        }
        const Phase alone = Measure(service.Pid(), controls, nullptr);
        StreamLoad streams;
        if (!streams.Open(service.Port())) {
            state.SkipWithError("stream sessions did not start");
            return;
        }
        streams.Count(true);
        const Phase mixed = Measure(service.Pid(), controls, &streams);
        const double perRequest = alone.requests ? double(alone.cpuMicros) / double(alone.requests) : 0;
        const double framesShare = double(mixed.cpuMicros) - perRequest * double(mixed.requests);
        state.counters["cpu_us_per_request"] = perRequest;
        state.counters["cpu_us_per_frame"] = mixed.frames ? framesShare / double(mixed.frames) : 0;
        state.counters["p99_us_controls_alone"] = alone.p99Micros;
        state.counters["p99_us_with_streams"] = mixed.p99Micros;
        state.counters["requests_per_s"] = double(mixed.requests) / 5.0;
        state.counters["frames_per_s"] = double(mixed.frames) / 5.0;
        state.counters["child_cpu_percent_mixed"] = double(mixed.cpuMicros) / 5e6 * 100.0;
    }
}
BENCHMARK(BM_TestServiceLoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
