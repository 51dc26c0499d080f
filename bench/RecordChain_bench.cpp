// The whole recording chain for N cameras (N = 1, 8, 32) at 30 frames a second x 30 KB: a
// tarq-devsim child plays the cameras (up to 16 units, as many JPEG channels each as N needs), a
// tarq.com.kq-r7 child serves their streams, and a tarq.rec child records every channel
// ("contRecFramerate" 30) into record files. In turn with it, on the same device process:
// - the floor: a raw recorder in this process that reads the same device streams (one socket per
//   camera) and appends each read to one file per five-second period (RawRecorder, the writer's
//   cadence);
// - the peer: one ffmpeg per camera copying the device's multipart stream into five-second segment
//   files (FfmpegRecorder); skipped, with a line saying so, when ffmpeg is not installed.
// Frames are counted from what is on disk: the chain's from the record files' index (the data
// whose time lies in the measuring window), the floor's from the frame starts in its files; the
// peer's from its progress reports.
// Counters, per recorded frame: processor time of the programs (tarq.com.kq-r7 + tarq.rec, and
// each alone), the same with the device simulator, the floor's (its threads; with the simulator),
// the peer's (its processes); cpu_ratio = programs / floor, ffmpeg_ratio = programs / peer (aim:
// 1 or less); the programs' share of one core per stream in percent; frames recorded per second
// per stream of each leg; tarq.rec's resident memory (the most seen in the window, its growth over
// the window, and the most per byte of the frames it must hold: seven seconds of every stream, the
// five-second period and the two-second lag; aim 1.5 or less); the load average at the start.
// TARQ_BENCH_CHAIN_WINDOW_S sets the chain's measuring window (15 s, as the other legs'), for a
// long run of its memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/testing/BenchRuns.h"
#include "bench/testing/ComR7Units.h"
#include "bench/testing/FfmpegRecorder.h"
#include "bench/testing/LargeJpegFrames.h"
#include "bench/testing/RawRecorder.h"
#include "platform/ProcessCpuTime.h"
#include "platform/testing/ProcessResources.h"
#include "platform/testing/ScopedMachineRoot.h"
#include "programs/record/RecordFileReader.h"
#include "programs/record/testing/RecordTestTables.h"
#include "tests/system/testing/DevsimChild.h"
#include "tests/system/testing/RecServiceChild.h"
#include "tests/system/testing/ServiceChild.h"
#include "tests/system/testing/ServiceMachine.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t kFrameBytes = 30 * 1000;
constexpr int kMaxUnits = 16;  // the unit records of tarq.com.kq-r7
constexpr auto kWindow = 15s;
// The chain's measuring window: TARQ_BENCH_CHAIN_WINDOW_S seconds, else kWindow.
std::chrono::seconds ChainWindow() {
    const char* text = std::getenv("TARQ_BENCH_CHAIN_WINDOW_S");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? std::chrono::seconds(seconds) : kWindow;
}
// What tarq.rec must hold of each stream: the five-second period it fills and the two-second lag
// before it is written.
constexpr double kHeldSeconds = 7;
constexpr int kRate = 30;
// After the window: the period that holds its end due (2 s fixed lag, 5 s period) and written.
constexpr auto kDrain = 12s;
// Until every stream has a record file: device connections, client sessions, the first period.
constexpr auto kStartLimit = 90s;
constexpr const char* kService = "tarq.com.kq-r7";

// The cameras as device units with the same number of JPEG channels each.
struct Cameras {
    explicit Cameras(int count) : units(std::min(count, kMaxUnits)), channels((count + units - 1) / units) {}
    int Count() const { return units * channels; }
    // The device's video request of a channel at 30 frames a second.
    static std::string Request(int channel) {
        return "GET /api/video?input=" + std::to_string(channel + 1) +
               "&framerate=30&framesize=640x480 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    }
    int units;
    int channels;
};

// What one side recorded over its window.
struct Recorded {
    double seconds = 0;
    double comMicros = 0;  // the chain only
    double recMicros = 0;  // the chain's tarq.rec, or the floor's threads
    double devsimMicros = 0;
    int64_t frames = 0;
    int64_t reads = 0;  // the floor only
    int64_t leastFrames = 0;  // the peer only: of the camera with the fewest
    double recMaxRssKb = 0;  // the chain only: over the window
    double recRssGrowthKb = 0;
};

// The frames of the raw files below the folder: each begins with FF D8, which only a picture's
// start holds.
int64_t RawFramesBelow(const fs::path& folder) {
    int64_t frames = 0;
    std::vector<char> chunk(1 << 20);
    for (const auto& entry : fs::directory_iterator(folder)) {
        large_jpeg::FrameCopier copier;
        std::ifstream in(entry.path(), std::ios::binary);
        while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
            copier.Take(chunk.data(), static_cast<size_t>(in.gcount()));
        frames += copier.Frames();
    }
    return frames;
}

// The floor: every camera's stream read straight from the device for the window.
Recorded RecordRaw(benchmark::State& state, devsim_child::Device& device, const Cameras& cameras) {
    platform::ScopedMachineRoot root;
    const fs::path folder = root.Path() / "raw";
    fs::create_directories(folder);
    std::vector<platform::Socket> streams;
    for (int unit = 0; unit < cameras.units; ++unit)
        for (int channel = 0; channel < cameras.channels; ++channel) {
            streams.push_back(device.Connect("video", unit));
            raw_peer::SendAll(streams.back(), Cameras::Request(channel));
        }
    Recorded recorded;
    {
        RawRecorder recorder(folder);
        for (platform::Socket& stream : streams) recorder.Read(stream);
        const std::optional<uint64_t> before = platform::ProcessCpuTimeMicroseconds(device.Pid());
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(kWindow);
        const std::optional<uint64_t> after = platform::ProcessCpuTimeMicroseconds(device.Pid());
        recorded.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        for (platform::Socket& stream : streams) stream.Shutdown(platform::ShutdownHow::kBoth);
        const RawRecorder::Cost cost = recorder.Finish();
        if (!before || !after) {
            state.SkipWithError("no processor time of tarq-devsim");
            return Recorded{};
        }
        recorded.recMicros = static_cast<double>(cost.cpuMicros);
        recorded.reads = cost.reads;
        recorded.devsimMicros = static_cast<double>(*after - *before);
    }
    recorded.frames = RawFramesBelow(folder);
    return recorded;
}

// Data per node in the record files below the folder whose time lies in [from, to) (17-digit
// texts); every node with data when from is empty.
std::map<std::string, int64_t> RecordedData(const fs::path& folder, const std::string& from, const std::string& to) {
    std::map<std::string, int64_t> data;
    RecordFileReader reader;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (it->path().extension() != ".ssa" || reader.ReadFile(BaseString(it->path().string())) != RecordFault::kNone)
            continue;
        for (const RecordIndexEntry& entry : reader.Entries()) {
            const std::string time = entry.time.GetStringPtr();
            if (from.empty() || (time >= from && time < to)) ++data[entry.node.GetStringPtr()];
        }
    }
    return data;
}

// Processor time of the three processes at one moment.
struct CpuSample {
    static std::optional<CpuSample> Take(int com, int rec, int devsim) {
        const std::optional<uint64_t> c = platform::ProcessCpuTimeMicroseconds(com);
        const std::optional<uint64_t> r = platform::ProcessCpuTimeMicroseconds(rec);
        const std::optional<uint64_t> d = platform::ProcessCpuTimeMicroseconds(devsim);
        if (!c || !r || !d) return std::nullopt;
        return CpuSample{*c, *r, *d, std::chrono::system_clock::now()};
    }
    uint64_t com;
    uint64_t rec;
    uint64_t devsim;
    std::chrono::system_clock::time_point at;
};

// The chain: the device's cameras through tarq.com.kq-r7 to tarq.rec, over a window that opens
// once every stream has a record file.
Recorded RecordChain(benchmark::State& state, devsim_child::Device& device, const Cameras& cameras) {
    ServiceMachine com;
    com.AddService(kService);
    com.WriteConfig("tarq_config.xml", "");
    std::string units, nodes;
    for (int unit = 0; unit < cameras.units; ++unit) {
        units += com_r7_units::Unit(device, unit, unit, unit + 1, cameras.channels);
        for (int channel = 0; channel < cameras.channels; ++channel)
            nodes += RecServiceChild::Node(com_r7_units::ChannelNode(unit + 1, channel), "jpeg",
                                           RecServiceChild::Long("contRecFramerate", 30));
    }
    com.WriteConfig(std::string(kService) + "_config.xml", "<unitList>" + units + "</unitList>");
    // In UTC, as tarq.rec runs: the frames' times are the window's texts.
    ServiceChild comChild(COM_KQ_R7_PATH, com.Root().string());
    comChild.SetEnvironment("TZ", "UTC0");
    if (!comChild.Start()) {
        state.SkipWithError("tarq.com.kq-r7 did not start");
        return Recorded{};
    }
    RecServiceChild rec;
    rec.Configure(RecServiceChild::RecDir() + "<recNodeList>" + nodes + "</recNodeList>");
    rec.Machine().AddService(RecServiceChild::kDevice, com.Port(kService));
    if (rec.Launch() != "running") {
        state.SkipWithError("tarq.rec did not start");
        return Recorded{};
    }
    for (const Clock::time_point until = Clock::now() + kStartLimit;
         static_cast<int>(RecordedData(rec.RecordFolder(), "", "").size()) < cameras.Count();) {
        if (Clock::now() >= until) {
            state.SkipWithError("not every stream was recorded");
            return Recorded{};
        }
        std::this_thread::sleep_for(500ms);
    }
    const std::optional<CpuSample> before = CpuSample::Take(comChild.Pid(), rec.Pid(), device.Pid());
    // tarq.rec's resident memory once a second over the window.
    const std::optional<platform::ProcessResources> first = platform::ReadProcessResources(rec.Pid());
    std::optional<platform::ProcessResources> last = first;
    double maxRssKb = first ? static_cast<double>(first->residentKb) : 0;
    for (const Clock::time_point end = Clock::now() + ChainWindow(); Clock::now() < end;) {
        std::this_thread::sleep_for(std::min<Clock::duration>(1s, end - Clock::now()));
        if ((last = platform::ReadProcessResources(rec.Pid())))
            maxRssKb = std::max(maxRssKb, static_cast<double>(last->residentKb));
    }
    const std::optional<CpuSample> after = CpuSample::Take(comChild.Pid(), rec.Pid(), device.Pid());
    std::this_thread::sleep_for(kDrain);
    rec.Stop();
    comChild.Stop();
    if (!before || !after) {
        state.SkipWithError("no processor time of a program");
        return Recorded{};
    }
    Recorded recorded;
    recorded.seconds = std::chrono::duration<double>(after->at - before->at).count();
    recorded.comMicros = static_cast<double>(after->com - before->com);
    recorded.recMicros = static_cast<double>(after->rec - before->rec);
    recorded.devsimMicros = static_cast<double>(after->devsim - before->devsim);
    recorded.recMaxRssKb = maxRssKb;
    if (first && last) recorded.recRssGrowthKb = static_cast<double>(last->residentKb - first->residentKb);
    for (const auto& [node, data] :
         RecordedData(rec.RecordFolder(), RecServiceChild::TimeText(before->at), RecServiceChild::TimeText(after->at)))
        recorded.frames += data;
    return recorded;
}

// The peer: one ffmpeg per camera on the device's multipart stream, over a window that opens once
// every ffmpeg has written a frame.
Recorded RecordFfmpeg(benchmark::State& state, devsim_child::Device& device, const Cameras& cameras,
                      const fs::path& ffmpeg) {
    platform::ScopedMachineRoot root;
    for (int unit = 0; unit < cameras.units; ++unit) device.Control("multipart on", unit);
    Recorded recorded;
    {
        FfmpegRecorder recorder(ffmpeg, root.Path());
        for (int unit = 0; unit < cameras.units; ++unit)
            for (int channel = 0; channel < cameras.channels; ++channel) {
                const std::string request = Cameras::Request(channel);
                const std::string target = request.substr(4, request.find(' ', 4) - 4);
                if (!recorder.Record("http://127.0.0.1:" + std::to_string(device.Port("video", unit)) + target)) {
                    state.SkipWithError("ffmpeg did not start");
                    return Recorded{};
                }
            }
        std::optional<FfmpegRecorder::Sample> before;
        for (const Clock::time_point until = Clock::now() + kStartLimit; (before = recorder.Take()) && before->leastFrames == 0;) {
            if (Clock::now() >= until) break;
            std::this_thread::sleep_for(200ms);
        }
        const std::optional<uint64_t> devsimBefore = platform::ProcessCpuTimeMicroseconds(device.Pid());
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(kWindow);
        const std::optional<FfmpegRecorder::Sample> after = recorder.Take();
        const std::optional<uint64_t> devsimAfter = platform::ProcessCpuTimeMicroseconds(device.Pid());
        recorded.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!before || !after || before->leastFrames == 0 || !devsimBefore || !devsimAfter) {
            state.SkipWithError("an ffmpeg recorded nothing or ended");
            return Recorded{};
        }
        recorded.recMicros = static_cast<double>(after->cpuMicros - before->cpuMicros);
        recorded.devsimMicros = static_cast<double>(*devsimAfter - *devsimBefore);
        recorded.frames = after->frames - before->frames;
        recorded.leastFrames = after->leastFrames - before->leastFrames;
    }
    for (int unit = 0; unit < cameras.units; ++unit) device.Control("multipart off", unit);
    return recorded;
}

double PerFrame(double micros, int64_t frames) { return frames > 0 ? micros / static_cast<double>(frames) : 0; }

void RecordChainStreams(benchmark::State& state) {
    const double load = bench_runs::LoadAverage();
    const Cameras cameras(static_cast<int>(state.range(0)));
    RecordTestTables tables;
    large_jpeg::Fixtures fixtures(kFrameBytes, "bench-record-chain-" + std::to_string(std::random_device{}()));
    devsim_child::Device device(cameras.units, TARQ_DEVSIM_PATH, {"--fixtures", fixtures.Folder()});
    const fs::path ffmpeg = FfmpegRecorder::Find();
    if (ffmpeg.empty())
        state.SetLabel("ffmpeg not installed: its leg skipped (apt-get install ffmpeg adds it)");
    Recorded raw, chain, peer;
    for (auto _ : state) {
        raw = RecordRaw(state, device, cameras);
        if (state.error_occurred()) return;
        chain = RecordChain(state, device, cameras);
        if (state.error_occurred()) return;
        if (ffmpeg.empty()) continue;
        peer = RecordFfmpeg(state, device, cameras, ffmpeg);
        if (state.error_occurred()) return;
    }
    if (raw.frames == 0 || chain.frames == 0) {
        state.SkipWithError("no frames recorded");
        return;
    }
    const double streams = cameras.Count();
    const double programs = chain.comMicros + chain.recMicros;
    state.counters["cpu_us_per_frame"] = PerFrame(programs, chain.frames);
    state.counters["com_cpu_us_per_frame"] = PerFrame(chain.comMicros, chain.frames);
    state.counters["rec_cpu_us_per_frame"] = PerFrame(chain.recMicros, chain.frames);
    state.counters["with_devsim_cpu_us_per_frame"] = PerFrame(programs + chain.devsimMicros, chain.frames);
    state.counters["raw_cpu_us_per_frame"] = PerFrame(raw.recMicros, raw.frames);
    state.counters["raw_with_devsim_cpu_us_per_frame"] = PerFrame(raw.recMicros + raw.devsimMicros, raw.frames);
    state.counters["cpu_ratio"] = state.counters["cpu_us_per_frame"] / state.counters["raw_cpu_us_per_frame"];
    state.counters["cpu_ratio_with_devsim"] =
        state.counters["with_devsim_cpu_us_per_frame"] / state.counters["raw_with_devsim_cpu_us_per_frame"];
    state.counters["core_pct_per_stream"] = programs / (chain.seconds * 1e6) / streams * 100;
    state.counters["with_devsim_core_pct_per_stream"] =
        (programs + chain.devsimMicros) / (chain.seconds * 1e6) / streams * 100;
    state.counters["frames_per_s_per_stream"] = static_cast<double>(chain.frames) / chain.seconds / streams;
    state.counters["raw_frames_per_s_per_stream"] = static_cast<double>(raw.frames) / raw.seconds / streams;
    state.counters["raw_reads_per_frame"] = static_cast<double>(raw.reads) / static_cast<double>(raw.frames);
    const double heldKb = streams * kRate * kHeldSeconds * static_cast<double>(kFrameBytes) / 1024;
    state.counters["rec_rss_mb"] = chain.recMaxRssKb / 1024;
    state.counters["rec_rss_growth_mb"] = chain.recRssGrowthKb / 1024;
    state.counters["rec_rss_per_held"] = chain.recMaxRssKb / heldKb;
    if (peer.frames > 0) {
        state.counters["ffmpeg_cpu_us_per_frame"] = PerFrame(peer.recMicros, peer.frames);
        state.counters["ffmpeg_ratio"] = state.counters["cpu_us_per_frame"] / state.counters["ffmpeg_cpu_us_per_frame"];
        state.counters["ffmpeg_frames_per_s_per_stream"] = static_cast<double>(peer.frames) / peer.seconds / streams;
        state.counters["ffmpeg_least_frames_per_s"] = static_cast<double>(peer.leastFrames) / peer.seconds;
    }
    state.counters["load1"] = load;
}

}  // namespace

BENCHMARK(RecordChainStreams)->Arg(1)->Arg(8)->Arg(32)->Apply(bench_runs::ThreeRuns);

BENCHMARK_MAIN();
