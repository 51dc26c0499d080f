// Seek to the first frame in a tarq.play child: from "SET seek" while paused, and from "SET play"
// with a time while playing, to the first "DATA" of that time at a raw stream client, over 200
// random frame times of a 10-minute archive (120 five-second record files of one camera at 5
// frames a second, each frame a 640x480 JPEG made by cjpeg; the files written by the playback
// tests' archive generator). Jumps while playing come 200 ms apart. In the same run, the floor
// beside each position: an open and read of the record files LoadNow loads there (the file of the
// position, and for a seek the file 2500 ms on when it is another one). Counters: p50 and p99 in
// ms of both, and their ratios (aim: p99 under 50 ms). The files lie in the page cache, as files
// just recorded do.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/ReadOnlyFile.h"
#include "tests/system/testing/PlayServiceChild.h"
#include "tests/system/testing/PlayTimeText.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Session = PlayServiceChild::Session;

constexpr int kPositions = 200;
constexpr int kFiles = 120;
constexpr int kFrameMs = 200;
constexpr int kFileMs = 5000;
constexpr int kSeekSpanMs = 2500;
constexpr int kWidth = 640;
constexpr int kHeight = 480;
const char* const kStart = "20240101120000000";
constexpr const char* kVideo = "stream.video.jpeg";
constexpr auto kJumpGap = std::chrono::milliseconds(200);

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Quantile(std::vector<double> values, int percent) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * static_cast<size_t>(percent) / 100)];
}

// The archive, the child on it, one control session and one started video stream.
struct Fixture {
    PlayServiceChild play;
    Session control;
    Session stream;
    int64_t fileBytes = 0;
    bool ready = false;

    Fixture() {
        const fs::path pictures = play.RecordFolder().parent_path() / "pictures";
        fs::create_directories(pictures);
        // A gradient with some noise, so that the JPEG is of a camera's size rather than a flat one's.
        std::ofstream ppm(pictures / "frame.ppm", std::ios::binary);
        ppm << "P6\n" << kWidth << " " << kHeight << "\n255\n";
        std::minstd_rand noise(1);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const int n = static_cast<int>(noise() % 24);
                ppm << static_cast<char>((x + n) & 255) << static_cast<char>((y + n) & 255)
                    << static_cast<char>(((x ^ y) + n) & 255);
            }
        ppm.close();
        const std::string jpeg = (pictures / "frame.jpg").string();
        if (!PlayServiceChild::RunTool(
                {"/usr/bin/cjpeg", "-outfile", jpeg, (pictures / "frame.ppm").string()}))
            return;
        std::vector<std::string> argv{PYTHON3_PATH, RECORD_ARCHIVE, play.RecordFolder().string()};
        for (int f = 0; f < kFiles; ++f)
            argv.push_back("{\"start\": \"" + play_time::Text(play_time::Ms(kStart) + int64_t{f} * kFileMs) +
                           "\", \"nodes\": [\"cam\"], \"frames\": " + std::to_string(kFileMs / kFrameMs) +
                           ", \"jpeg\": \"" + jpeg + "\"}");
        if (!PlayServiceChild::RunTool(argv, 600000) || play.Launch() != "running") return;
        fileBytes = static_cast<int64_t>(fs::file_size(FilePath(play_time::Ms(kStart))));
        control = play.Control();
        ready = control.id > 0 && play.StartStream(stream, kVideo, control.id,
                                                   {"rate=30", "node=\"tarq.play[0]/cam\""}) == "OK.START";
    }

    // The record file of the five-second period that holds the time.
    fs::path FilePath(int64_t ms) const {
        const std::string name = play_time::Text(ms - ms % kFileMs);
        return play.RecordFolder() / name.substr(0, 8) / name.substr(8, 2) / (name + ".ssa");
    }

    // Waits for the first "DATA" of the position or of the second after it (frames of the former
    // position may still come): its time, or "" when none came within 10 s.
    std::string FrameAt(int64_t position) {
        const std::string from = play_time::Text(position), to = play_time::Text(position + 1000);
        for (;;) {
            const std::optional<ssp_peer::Packet> packet = stream.peer->Read(10000);
            if (!packet) return "";
            const std::string time = packet->Param("time");
            if (packet->command == "DATA" && time >= from && time < to) return time;
        }
    }
};

// Destroyed at exit, which stops the child and removes its machine root.
Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

// The frame times to go to: random, but the same in every run.
std::vector<int64_t> Positions() {
    std::mt19937 random(21);
    std::uniform_int_distribution<int> frame(0, kFiles * (kFileMs / kFrameMs) - 1);
    std::vector<int64_t> positions;
    for (int i = 0; i < kPositions; ++i)
        positions.push_back(play_time::Ms(kStart) + int64_t{frame(random)} * kFrameMs);
    return positions;
}

// Opens and reads the files LoadNow reads at the position: the one there, and for a seek first
// the one the span on, when it is another.
double ReadFloorMs(Fixture& fixture, int64_t position, bool seek) {
    std::vector<fs::path> files;
    if (seek && fixture.FilePath(position + kSeekSpanMs) != fixture.FilePath(position))
        files.push_back(fixture.FilePath(position + kSeekSpanMs));
    files.push_back(fixture.FilePath(position));
    std::vector<uint8_t> buffer;
    const Clock::time_point start = Clock::now();
    for (const fs::path& path : files) {
        platform::ReadOnlyFile file;
        if (!file.Open(path.string())) return -1;
        buffer.resize(static_cast<size_t>(file.Length()));
        benchmark::DoNotOptimize(file.ReadAt(0, buffer.data(), buffer.size()));
    }
    return MsSince(start);
}

// later: how many first frames were not the one at the position (a step that came more than the
// window's 15 ms after the jump passes it over, and the next one is 200 ms on).
void Report(benchmark::State& state, const std::vector<double>& first, const std::vector<double>& floor,
            int later) {
    const double p50 = Quantile(first, 50), p99 = Quantile(first, 99);
    const double floorP50 = Quantile(floor, 50), floorP99 = Quantile(floor, 99);
    state.counters["p50_ms"] = p50;
    state.counters["p99_ms"] = p99;
    state.counters["max_ms"] = Quantile(first, 100);
    state.counters["read_p50_ms"] = floorP50;
    state.counters["read_p99_ms"] = floorP99;
    state.counters["ratio_p50"] = floorP50 > 0 ? p50 / floorP50 : 0;
    state.counters["ratio_p99"] = floorP99 > 0 ? p99 / floorP99 : 0;
    state.counters["first_later"] = later;
    state.counters["file_MB"] = static_cast<double>(Shared().fileBytes) / 1e6;
}

// The jumps to the 200 positions: "SET" with the command and the time, to the first frame there;
// play jumps come kJumpGap apart, as a user's would: jumps faster than the stream's rate (30, one
// frame per 33 ms) would have their first frames thinned by the send filter and the session's
// pacing, which is their purpose and not what is measured here.
void Jumps(benchmark::State& state, bool seek) {
    Fixture& fixture = Shared();
    if (!fixture.ready) return state.SkipWithError("tarq.play or the archive did not come up");
    std::vector<double> first, floor;
    int later = 0;
    for (auto _ : state) {
        // A seek is timed from pause.
        if (seek &&
            (fixture.control.Set({"command=\"play\"", std::string("time=\"") + kStart + "\""}) != "OK.SET" ||
             fixture.control.Set({"command=\"pause\""}) != "OK.SET"))
            return state.SkipWithError("no pause");
        for (const int64_t position : Positions()) {
            const std::string time = play_time::Text(position);
            const Clock::time_point asked = Clock::now();
            std::vector<std::string> params{seek ? "command=\"seek\"" : "command=\"play\"",
                                            "time=\"" + time + "\""};
            if (!seek) params.push_back("speed=1");
            if (fixture.control.Set(params) != "OK.SET") return state.SkipWithError("SET refused");
            const std::string shown = fixture.FrameAt(position);
            if (shown.empty()) return state.SkipWithError(("no frame at " + time).c_str());
            later += shown != time;
            first.push_back(MsSince(asked));
            floor.push_back(ReadFloorMs(fixture, position, seek));
            if (!seek) std::this_thread::sleep_until(asked + kJumpGap);
        }
    }
    Report(state, first, floor, later);
}

// From pause: "SET seek" to the single picture at the time.
void SeekWhilePaused(benchmark::State& state) { Jumps(state, true); }

// While playing at speed 1: "SET play" with the time to the first frame there.
void PlayWithTime(benchmark::State& state) { Jumps(state, false); }

}  // namespace

BENCHMARK(SeekWhilePaused)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PlayWithTime)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
