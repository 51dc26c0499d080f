// N streams of 30 frames per second x 30 KB (N = 1, 16, 65) recorded by a real tarq.rec child: the
// bench plays the device program's stream service over loopback (StreamSourcePeer), and the child's
// recording objects take the frames at "contRecFramerate" 30 into record files. In the same run,
// the floor beside it: a raw writer, one thread per stream that reads the same packets from a
// loopback connection and appends them to one file per five-second period (a sync, a close and a
// rename per period, the writer's cadence). Counters: processor time per frame sent (the child's
// whole process, from its start of sending until its last file is written; the raw writer's
// threads), disk bytes per second of each, and their ratio (cpu_ratio = tarq.rec / raw).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/testing/RawRecorder.h"
#include "platform/ProcessCpuTime.h"
#include "platform/testing/ScopedMachineRoot.h"
#include "tests/system/testing/RecServiceChild.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kPayloadBytes = 30000;
constexpr auto kFrameGap = std::chrono::microseconds(33333);
constexpr auto kRun = 15s;
// After the last frame: its period due (2 s fixed lag, 5 s period) and written.
constexpr auto kDrain = 12s;
constexpr const char* kVideo = "stream.video.jpeg";

// Sends one frame per stream every 33.3 ms for the run, each with the time it is sent; the frames
// sent. send(packet) answers the streams that took it.
template <class Send>
int64_t SendFrames(Send send) {
    const std::string payload(kPayloadBytes, 'j');
    int64_t frames = 0;
    const Clock::time_point start = Clock::now();
    for (Clock::time_point next = start; next - start < kRun; next += kFrameGap) {
        const std::string time = RecServiceChild::TimeText(std::chrono::system_clock::now());
        frames += send(StreamSourcePeer::Frame(kVideo, {"time=\"" + time + "\""}, payload));
        std::this_thread::sleep_until(next + kFrameGap);
    }
    return frames;
}

void Report(benchmark::State& state, double cpuMicros, int64_t frames, int64_t bytes) {
    state.counters["cpu_us_per_frame"] = frames ? cpuMicros / static_cast<double>(frames) : 0;
    state.counters["disk_bytes_per_s"] = static_cast<double>(bytes) / std::chrono::duration<double>(kRun).count();
    state.counters["frames"] = static_cast<double>(frames);
}

// The child's processor time per frame, or 0 when it could not be run.
double RecordThroughTarqRec(benchmark::State& state, int streams) {
    RecServiceChild rec;
    std::string nodes;
    for (int n = 1; n <= streams; ++n)
        nodes += RecServiceChild::Node(std::string(RecServiceChild::kDevice) + "[0]/unit[" + std::to_string(n) +
                                           "]/ch[0]",
                                       "jpeg", RecServiceChild::Long("contRecFramerate", 30));
    rec.Configure(RecServiceChild::RecDir() + "<recNodeList>" + nodes + "</recNodeList>");
    if (rec.Launch() != "running") {
        state.SkipWithError("tarq.rec did not start");
        return 0;
    }
    for (const Clock::time_point until = Clock::now() + 30s;
         rec.Source().StreamCount(kVideo) < streams && Clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    const int pid = rec.Pid();
    const std::optional<uint64_t> before = platform::ProcessCpuTimeMicroseconds(pid);
    const int64_t frames = SendFrames([&](const std::string& packet) { return rec.Source().SendToEach(kVideo, packet); });
    std::this_thread::sleep_for(kDrain);
    const std::optional<uint64_t> after = platform::ProcessCpuTimeMicroseconds(pid);
    rec.Stop();
    if (!before || !after || frames == 0) {
        state.SkipWithError("no processor time of tarq.rec, or no stream ran");
        return 0;
    }
    const double cpu = static_cast<double>(*after - *before);
    Report(state, cpu, frames, BytesBelow(rec.RecordFolder()));
    return cpu / static_cast<double>(frames);
}

double RecordRaw(benchmark::State& state, int streams) {
    platform::ScopedMachineRoot root;
    const fs::path folder = root.Path() / "raw";
    fs::create_directories(folder);
    std::vector<raw_peer::Pair> pairs(static_cast<size_t>(streams));
    for (auto& pair : pairs) pair = raw_peer::ConnectedPair();
    RawRecorder recorder(folder);
    for (auto& pair : pairs) recorder.Read(pair.accepted);
    const int64_t frames = SendFrames([&](const std::string& packet) {
        int sent = 0;
        for (auto& pair : pairs) sent += raw_peer::SendAll(pair.peer, packet);
        return sent;
    });
    for (auto& pair : pairs) pair.peer.Shutdown(platform::ShutdownHow::kSend);
    const double cpu = static_cast<double>(recorder.Finish().cpuMicros);
    Report(state, cpu, frames, BytesBelow(folder));
    return frames ? cpu / static_cast<double>(frames) : 0;
}

void RecordStreams(benchmark::State& state) {
    const int streams = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const double raw = RecordRaw(state, streams);
        const double rawBytes = state.counters["disk_bytes_per_s"];
        const double rec = RecordThroughTarqRec(state, streams);
        state.counters["raw_cpu_us_per_frame"] = raw;
        state.counters["raw_disk_bytes_per_s"] = rawBytes;
        state.counters["cpu_ratio"] = raw > 0 ? rec / raw : 0;
    }
}

// 1, 16 and 65 streams, one run each.
BENCHMARK(RecordStreams)->Arg(1)->Arg(16)->Arg(65)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
