// One device's JPEG stream of about 100 KB a frame through a tarq.com.kq-r7 child to 16 stream
// clients on "stream.video.jpeg", the device played by a tarq-devsim child; in the same run, the
// floor beside it: a raw relay in this process that reads the same device stream on one thread,
// copies each frame once and writes it to 16 loopback sockets with blocking sends.
// Paced: the device at the 30 frames a second the clients ask (START rate=30). Unpaced: the
// device sends frames back to back ("unpaced video on") and the clients ask no rate, so that
// nothing paces them. Over a window after a warm-up: frames delivered per second to each client,
// processor time per delivered frame (the child's whole process from /proc, the relay's thread),
// cpu_ratio = child / relay (aim: 3 or less), and the load average at the start.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/testing/BenchRuns.h"
#include "bench/testing/ComR7Units.h"
#include "bench/testing/LargeJpegFrames.h"
#include "platform/ProcessCpuTime.h"
#include "tests/system/testing/DevsimChild.h"
#include "tests/system/testing/ServiceChild.h"
#include "tests/system/testing/ServiceMachine.h"
#include "tests/system/testing/SspPacketPeer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 16;
constexpr size_t kFrameBytes = 100 * 1000;
constexpr auto kWarmUp = 3s;
constexpr auto kWindow = 10s;
constexpr const char* kService = "tarq.com.kq-r7";
constexpr const char* kNode = "node=\"tarq.com.kq-r7[0]/unit[3]/ch[0]\"";

// What one side delivered over the window.
struct Window {
    double cpuMicros = 0;
    int64_t frames = 0;  // to all clients together
};

// Counts the "DATA" packets of one stream connection as they arrive, without keeping them.
class PacketCounter {
public:
    void Take(const char* bytes, size_t length) {
        const size_t skipped = std::min(m_skip, length);
        m_skip -= skipped;
        m_buffer.append(bytes + skipped, length - skipped);
        size_t at = 0;
        for (;;) {
            const size_t lineEnd = m_buffer.find("\r\n", at);
            if (lineEnd == std::string::npos || m_buffer.size() < lineEnd + 4) break;
            if (m_buffer.compare(lineEnd + 2, 2, "\r\n") == 0) {
                at = lineEnd + 4;
                continue;
            }
            const size_t attributesEnd = m_buffer.find("\r\n", lineEnd + 2);
            if (attributesEnd == std::string::npos) break;
            size_t length = 0;
            const size_t field = m_buffer.find("length=", lineEnd + 2);
            if (field != std::string::npos && field < attributesEnd)
                length = std::strtoul(m_buffer.c_str() + field + 7, nullptr, 10);
            if (m_buffer.find(" DATA ", at) < lineEnd) m_frames.fetch_add(1, std::memory_order_relaxed);
            const size_t end = attributesEnd + 2 + length + 4;
            if (end > m_buffer.size()) {
                m_skip = end - m_buffer.size();
                at = m_buffer.size();
                break;
            }
            at = end;
        }
        m_buffer.erase(0, at);
    }
    int64_t Frames() const { return m_frames.load(std::memory_order_relaxed); }

private:
    std::string m_buffer;
    size_t m_skip = 0;
    std::atomic<int64_t> m_frames{0};
};

// Reads each socket on a thread of its own until it closes; `take` gets every read.
class Drains {
public:
    template <class Take>
    void Add(platform::Socket& socket, Take take) {
        m_threads.emplace_back([&socket, take]() mutable {
            std::vector<char> chunk(256 * 1024);
            for (int64_t n; (n = socket.Recv(chunk.data(), chunk.size())) > 0;)
                take(chunk.data(), static_cast<size_t>(n));
        });
    }
    void Join() {
        for (std::thread& thread : m_threads) thread.join();
        m_threads.clear();
    }
    ~Drains() { Join(); }

private:
    std::vector<std::thread> m_threads;
};

// The raw relay: the device stream read on this thread, each frame copied once and written to
// every client socket. Nothing delivered when the device stream ends early.
Window Relay(devsim_child::Device& device) {
    std::vector<raw_peer::Pair> clients(kClients);
    for (raw_peer::Pair& client : clients) client = raw_peer::ConnectedPair();
    Drains drains;
    for (raw_peer::Pair& client : clients) drains.Add(client.accepted, [](const char*, size_t) {});
    platform::Socket stream = device.Connect("video");
    raw_peer::SendAll(
        stream, "GET /api/video?input=2&framerate=30&framesize=640x480 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    int64_t written = 0;
    large_jpeg::FrameCopier copier([&](const std::string& frame) {
        for (raw_peer::Pair& client : clients)
            if (raw_peer::SendAll(client.peer, frame)) ++written;
    });
    std::vector<char> buffer(256 * 1024);
    const Clock::time_point start = Clock::now();
    uint64_t cpuAtStart = 0;
    int64_t writtenAtStart = -1;
    Window window;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (writtenAtStart < 0 && now - start >= kWarmUp) {
            cpuAtStart = platform::ThreadCpuTimeMicroseconds();
            writtenAtStart = written;
        }
        if (now - start >= kWarmUp + kWindow) {
            window.cpuMicros = static_cast<double>(platform::ThreadCpuTimeMicroseconds() - cpuAtStart);
            window.frames = written - writtenAtStart;
            break;
        }
        const int64_t n = stream.Recv(buffer.data(), buffer.size());
        if (n <= 0) {
            window = Window{};
            break;
        }
        copier.Take(buffer.data(), static_cast<size_t>(n));
    }
    for (raw_peer::Pair& client : clients) client.peer.Shutdown(platform::ShutdownHow::kSend);
    drains.Join();
    return window;
}

// The same stream through tarq.com.kq-r7 to kClients stream clients.
Window ThroughTheProgram(benchmark::State& state, devsim_child::Device& device, bool paced) {
    ServiceMachine machine;
    machine.AddService(kService);
    machine.WriteConfig("tarq_config.xml", "");
    machine.WriteConfig(std::string(kService) + "_config.xml",
                        "<unitList>" + com_r7_units::Unit(device, 0, 0, 3) + "</unitList>");
    ServiceChild child(COM_KQ_R7_PATH, machine.Root().string());
    if (!child.Start()) {
        state.SkipWithError("tarq.com.kq-r7 did not start");
        return Window{};
    }
    std::array<ssp_peer::Peer, kClients> peers;
    std::array<PacketCounter, kClients> counters;
    std::vector<std::string> params = {kNode};
    if (paced) params.push_back("rate=30");
    for (ssp_peer::Peer& peer : peers) {
        const int session = peer.OpenSession(machine.Port(kService));
        if (session < 0 || !peer.Send(ssp_peer::Request(session, "START", "stream.video.jpeg", params))) {
            state.SkipWithError("a stream client did not start");
            return Window{};
        }
    }
    Drains drains;
    for (int i = 0; i < kClients; ++i)
        drains.Add(peers[static_cast<size_t>(i)].Socket(),
                   [counter = &counters[static_cast<size_t>(i)]](const char* bytes, size_t length) {
                       counter->Take(bytes, length);
                   });
    auto delivered = [&] {
        int64_t frames = 0;
        for (const PacketCounter& counter : counters) frames += counter.Frames();
        return frames;
    };
    std::this_thread::sleep_for(kWarmUp);
    const std::optional<uint64_t> before = platform::ProcessCpuTimeMicroseconds(child.Pid());
    const int64_t framesBefore = delivered();
    std::this_thread::sleep_for(kWindow);
    const std::optional<uint64_t> after = platform::ProcessCpuTimeMicroseconds(child.Pid());
    const int64_t framesAfter = delivered();
    child.Stop();
    for (ssp_peer::Peer& peer : peers) peer.Socket().Shutdown(platform::ShutdownHow::kBoth);
    drains.Join();
    if (!before || !after) {
        state.SkipWithError("no processor time of tarq.com.kq-r7");
        return Window{};
    }
    return Window{static_cast<double>(*after - *before), framesAfter - framesBefore};
}

void Report(benchmark::State& state, const char* prefix, const Window& window) {
    const double seconds = std::chrono::duration<double>(kWindow).count();
    const std::string name(prefix);
    state.counters[name + "frames_per_s_per_client"] =
        static_cast<double>(window.frames) / seconds / kClients;
    state.counters[name + "cpu_us_per_frame"] =
        window.frames > 0 ? window.cpuMicros / static_cast<double>(window.frames) : 0;
}

void FanOut(benchmark::State& state, bool paced) {
    const double load = bench_runs::LoadAverage();
    large_jpeg::Fixtures fixtures(kFrameBytes,
                                  "bench-fan-out-" + std::to_string(reinterpret_cast<uintptr_t>(&state)));
    devsim_child::Device device(1, TARQ_DEVSIM_PATH, {"--fixtures", fixtures.Folder()});
    if (!paced && device.Control("unpaced video on") != "OK\n") {
        state.SkipWithError("tarq-devsim did not start");
        return;
    }
    Window relay, program;
    for (auto _ : state) {
        relay = Relay(device);
        program = ThroughTheProgram(state, device, paced);
    }
    if (relay.frames == 0 || program.frames == 0) {
        if (!state.error_occurred()) state.SkipWithError("no frames delivered");
        return;
    }
    Report(state, "", program);
    Report(state, "relay_", relay);
    state.counters["cpu_ratio"] =
        state.counters["cpu_us_per_frame"] / state.counters["relay_cpu_us_per_frame"];
    state.counters["load1"] = load;
}

}  // namespace

BENCHMARK_CAPTURE(FanOut, Paced, true)->Apply(bench_runs::ThreeRuns);
BENCHMARK_CAPTURE(FanOut, Unpaced, false)->Apply(bench_runs::ThreeRuns);

BENCHMARK_MAIN();
