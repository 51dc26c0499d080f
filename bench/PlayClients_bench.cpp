// Playback to 1, 8 and 32 clients at speed 1, beside a raw reader of the same files: processor time
// per delivered frame. The archive is one minute of one camera at 30 frames a second of 30 KB (12
// five-second record files from the playback tests' archive generator, in the page cache as files
// just recorded are). Each client is a playback object of a tarq.play child of its own control
// session and one video stream at rate 30, playing from its own place in the minute; its frames
// are counted by a raw stream client. The raw reader does per client what playback must do at
// least: for each file an open, a read of the head and the index, then for each frame, when it is
// due, one read of its datum and one send of it on a loopback connection (drained by a thread that
// is not counted). Each run measures both legs in turn over the same window after a warm-up: the
// child's processor time (user and system) per frame its clients received, and the raw reader's
// threads' per frame they sent. Counters: both in us per frame, their ratio (aim: at most 3), the
// frames a second delivered and the child's share of one processor. Three runs: min, median, max.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/testing/BenchRuns.h"
#include "bench/testing/PlayArchive.h"
#include "framework/transport/testing/RawSocketPeer.h"
#include "platform/ProcessCpuTime.h"
#include "platform/ReadOnlyFile.h"
#include "tests/system/testing/PlayServiceChild.h"
#include "tests/system/testing/PlayTimeText.h"

namespace {

using namespace play_archive;

// Where client i starts: i times this modulo the first half of the archive, so that every client
// plays the warm-up and the window within it.
constexpr int kStaggerMs = 1300;
constexpr int kStaggerRangeMs = 30000;
constexpr auto kWarmUp = std::chrono::seconds(2);
constexpr auto kWindow = std::chrono::seconds(10);

int64_t StartOf(int client) { return play_time::Ms(kStart) + int64_t{client} * kStaggerMs % kStaggerRangeMs; }

// The archive and the child on it.
struct Fixture {
    PlayServiceChild play;
    bool ready = false;

    Fixture() { ready = play_archive::Write(play.RecordFolder(), kFiles, 1) && play.Launch() == "running"; }

    fs::path FilePath(int64_t ms) const { return play_archive::FilePath(play.RecordFolder(), ms); }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

// What a leg cost over its window.
struct Cost {
    uint64_t cpuMicros = 0;
    int64_t frames = 0;
};

// The frames of a stream client, counted by a thread of its own.
struct PlayClient {
    Session control;
    Session stream;
    std::atomic<int64_t> frames{0};
    std::thread reader;
};

Cost PlayLeg(Fixture& fixture, int clients) {
    std::vector<std::unique_ptr<PlayClient>> all;
    std::atomic<bool> stop{false};
    for (int i = 0; i < clients; ++i) {
        auto client = std::make_unique<PlayClient>();
        client->control = fixture.play.Control();
        if (client->control.id <= 0 ||
            fixture.play.StartStream(client->stream, kVideo, client->control.id,
                                     {"rate=30", "node=\"tarq.play[0]/cam0\""}) != "OK.START" ||
            client->control.Set({"command=\"play\"", "time=\"" + play_time::Text(StartOf(i)) + "\"", "speed=1"}) !=
                "OK.SET")
            return {};
        PlayClient* counted = client.get();
        client->reader = std::thread([counted, &stop] {
            while (!stop) {
                const std::optional<ssp_peer::Packet> packet = counted->stream.peer->Read(500);
                if (packet && packet->command == "DATA") ++counted->frames;
            }
        });
        all.push_back(std::move(client));
    }
    auto delivered = [&] {
        int64_t sum = 0;
        for (const auto& client : all) sum += client->frames;
        return sum;
    };
    std::this_thread::sleep_for(kWarmUp);
    const int64_t framesBefore = delivered();
    const std::optional<uint64_t> before = platform::ProcessCpuTimeMicroseconds(fixture.play.Pid());
    std::this_thread::sleep_for(kWindow);
    const std::optional<uint64_t> after = platform::ProcessCpuTimeMicroseconds(fixture.play.Pid());
    const int64_t framesAfter = delivered();
    for (const auto& client : all) client->control.Set({"command=\"pause\""});
    stop = true;
    for (const auto& client : all) client->reader.join();
    if (!before || !after) return {};
    return Cost{*after - *before, framesAfter - framesBefore};
}

// One client of the raw reader: sends the frames from its start as they fall due, and measures
// its own processor time and frames between the two marks.
void RawSender(const Fixture& fixture, int client, platform::Socket& out, const std::atomic<int>& phase,
               Cost& cost) {
    const int64_t first = StartOf(client);
    const Clock::time_point began = Clock::now();
    std::vector<char> area, data(kFrameBytes * 2);
    std::vector<Datum> datums;
    uint64_t cpuBefore = 0;
    int64_t sent = 0, sentBefore = 0;
    bool counting = false;
    for (int64_t fileMs = first - first % kFileMs; phase < 2; fileMs += kFileMs) {
        platform::ReadOnlyFile file;
        if (!file.Open(fixture.FilePath(fileMs).string()) || !ReadIndex(file, area, datums)) return;
        for (int frame = 0; frame < static_cast<int>(datums.size()) && phase < 2; ++frame) {
            const int64_t atMs = fileMs + int64_t{frame} * kFileMs / kFramesPerFile;
            if (atMs < first) continue;
            std::this_thread::sleep_until(began + std::chrono::milliseconds(atMs - first));
            if (!counting && phase == 1) {
                counting = true;
                cpuBefore = platform::ThreadCpuTimeMicroseconds();
                sentBefore = sent;
            }
            const Datum& datum = datums[static_cast<size_t>(frame)];
            data.resize(datum.size);
            if (file.ReadAt(datum.at, data.data(), datum.size) != static_cast<int64_t>(datum.size)) return;
            for (size_t done = 0; done < datum.size;) {
                const int64_t n = out.Send(data.data() + done, datum.size - done);
                if (n <= 0) return;
                done += static_cast<size_t>(n);
            }
            ++sent;
        }
    }
    if (counting) cost = Cost{platform::ThreadCpuTimeMicroseconds() - cpuBefore, sent - sentBefore};
}

Cost RawLeg(const Fixture& fixture, int clients) {
    std::vector<raw_peer::Pair> pairs(static_cast<size_t>(clients));
    std::vector<Cost> costs(static_cast<size_t>(clients));
    std::atomic<int> phase{0};  // 0 warm-up, 1 window, 2 done
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        raw_peer::Pair& pair = pairs[static_cast<size_t>(i)];
        pair = raw_peer::ConnectedPair();
        // The send buffer holds several frames, so that a send takes them whole.
        pair.accepted.SetSendBufferSize(4 * kFrameBytes);
        threads.emplace_back(RawSender, std::cref(fixture), i, std::ref(pair.accepted), std::cref(phase),
                             std::ref(costs[static_cast<size_t>(i)]));
        threads.emplace_back([&pair] {
            std::vector<char> sink(65536);
            while (pair.peer.Recv(sink.data(), sink.size()) > 0) {
            }
        });
    }
    std::this_thread::sleep_for(kWarmUp);
    phase = 1;
    std::this_thread::sleep_for(kWindow);
    phase = 2;
    for (size_t t = 0; t < threads.size(); t += 2) {
        threads[t].join();
        pairs[t / 2].accepted.Shutdown(platform::ShutdownHow::kBoth);
        threads[t + 1].join();
    }
    Cost sum;
    for (const Cost& cost : costs) {
        sum.cpuMicros += cost.cpuMicros;
        sum.frames += cost.frames;
    }
    return sum;
}

double MicrosPerFrame(const Cost& cost) {
    return cost.frames > 0 ? static_cast<double>(cost.cpuMicros) / static_cast<double>(cost.frames) : 0;
}

void PlayClients(benchmark::State& state) {
    Fixture& fixture = Shared();
    if (!fixture.ready) return state.SkipWithError("tarq.play or the archive did not come up");
    const int clients = static_cast<int>(state.range(0));
    const double load = bench_runs::LoadAverage();
    Cost play, raw;
    for (auto _ : state) {
        play = PlayLeg(fixture, clients);
        raw = RawLeg(fixture, clients);
    }
    if (play.frames == 0 || raw.frames == 0) return state.SkipWithError("a leg delivered no frame");
    const double windowUs = std::chrono::duration<double, std::micro>(kWindow).count();
    state.counters["play_us_per_frame"] = MicrosPerFrame(play);
    state.counters["raw_us_per_frame"] = MicrosPerFrame(raw);
    state.counters["ratio"] = MicrosPerFrame(play) / MicrosPerFrame(raw);
    state.counters["frames_per_s"] = static_cast<double>(play.frames) * 1e6 / windowUs;
    state.counters["play_core_share"] = static_cast<double>(play.cpuMicros) / windowUs;
    state.counters["load"] = load;
}

}  // namespace

BENCHMARK(PlayClients)->Arg(1)->Arg(8)->Arg(32)->Apply(bench_runs::ThreeRuns);
BENCHMARK_MAIN();
