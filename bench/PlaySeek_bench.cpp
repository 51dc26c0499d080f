// Seek to the first frame in a tarq.play child: from "SET seek" while paused, and from "SET play"
// with a time while playing, to the first "DATA" of that time at a raw stream client, over 200
// random frame times of a one-minute archive (12 five-second record files of 1, 8 or 32 cameras,
// 30 frames a second of 30 KB each, as one tarq.rec recording that many cameras writes them; the
// files written by the playback tests' archive generator). The stream plays the camera last in the
// index. Jumps while playing come 200 ms apart. In the same run, the floor beside each position:
// for each record file LoadNow loads there (the file of the position, and for a seek the file
// 2500 ms on when it is another one) an open, a read of its head and index, and one read of a
// frame. Counters: p50 and p99 in ms of both, their ratios, and the jumps that showed no frame
// within 3 s (aim: p99 under 50 ms at every camera count, none without a frame). The files lie in
// the page cache, as files just recorded do.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/testing/PlayArchive.h"
#include "platform/ReadOnlyFile.h"
#include "tests/system/testing/PlayServiceChild.h"
#include "tests/system/testing/PlayTimeText.h"

namespace {

using namespace play_archive;

constexpr int kPositions = 200;
constexpr int kSeekSpanMs = 2500;
constexpr int kNoFrameWaitMs = 3000;
constexpr auto kJumpGap = std::chrono::milliseconds(200);

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Quantile(std::vector<double> values, int percent) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * static_cast<size_t>(percent) / 100)];
}

// The archive of the cameras, the child on it, one control session and one started video stream.
struct Fixture {
    const int cameras;
    PlayServiceChild play;
    Session control;
    Session stream;
    int64_t fileBytes = 0;
    bool ready = false;

    explicit Fixture(int cameraCount) : cameras(cameraCount) {
        if (!play_archive::Write(play.RecordFolder(), kFiles, cameras) || play.Launch() != "running") return;
        fileBytes = static_cast<int64_t>(fs::file_size(FilePath(play_time::Ms(kStart))));
        control = play.Control();
        const std::string node = "node=\"tarq.play[0]/cam" + std::to_string(cameras - 1) + "\"";
        ready = control.id > 0 && play.StartStream(stream, kVideo, control.id, {"rate=30", node}) == "OK.START";
    }

    fs::path FilePath(int64_t ms) const { return play_archive::FilePath(play.RecordFolder(), ms); }

    // Waits for the first "DATA" of the position or of the second after it (frames of the former
    // position may still come): its time, or "" when none came within the wait.
    std::string FrameAt(int64_t position) {
        const std::string from = play_time::Text(position), to = play_time::Text(position + 1000);
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kNoFrameWaitMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return "";
            const std::optional<ssp_peer::Packet> packet = stream.peer->Read(static_cast<int>(left));
            if (!packet) return "";
            const std::string time = packet->Param("time");
            if (packet->command == "DATA" && time >= from && time < to) return time;
        }
    }
};

// One archive at a time (the one of 32 cameras holds 1.7 GB): destroyed when the next count is
// asked for, and by main once the runs are over, which stops its child and removes its machine
// root (at exit the process's machine-root setting it restores would be gone already).
std::unique_ptr<Fixture>& SharedSlot() {
    static std::unique_ptr<Fixture> fixture;
    return fixture;
}

Fixture& Shared(int cameras) {
    std::unique_ptr<Fixture>& fixture = SharedSlot();
    if (!fixture || fixture->cameras != cameras) {
        fixture.reset();
        fixture = std::make_unique<Fixture>(cameras);
    }
    return *fixture;
}

// The frame times to go to: random, but the same in every run.
std::vector<int64_t> Positions() {
    std::mt19937 random(21);
    std::uniform_int_distribution<int> frame(0, kFiles * kFramesPerFile - 1);
    std::vector<int64_t> positions;
    for (int i = 0; i < kPositions; ++i) {
        const int n = frame(random);
        positions.push_back(play_time::Ms(kStart) + int64_t{n / kFramesPerFile} * kFileMs +
                            play_archive::FrameOffsetMs(n % kFramesPerFile));
    }
    return positions;
}

// The least a seek must read of a file: an open, the head, the index it names, one frame.
bool ReadHeadIndexAndFrame(const fs::path& path, std::vector<char>& area, std::vector<Datum>& datums) {
    platform::ReadOnlyFile file;
    if (!file.Open(path.string()) || !ReadIndex(file, area, datums) || datums.empty()) return false;
    std::vector<char> frame(datums.front().size);
    return file.ReadAt(datums.front().at, frame.data(), frame.size()) == static_cast<int64_t>(frame.size());
}

// The floor of the files LoadNow reads at the position: the one there, and for a seek first the
// one the span on, when it is another.
double ReadFloorMs(Fixture& fixture, int64_t position, bool seek) {
    std::vector<fs::path> files;
    if (seek && fixture.FilePath(position + kSeekSpanMs) != fixture.FilePath(position))
        files.push_back(fixture.FilePath(position + kSeekSpanMs));
    files.push_back(fixture.FilePath(position));
    std::vector<char> area;
    std::vector<Datum> datums;
    const Clock::time_point start = Clock::now();
    for (const fs::path& path : files)
        if (!ReadHeadIndexAndFrame(path, area, datums)) return -1;
    return MsSince(start);
}

// later: how many first frames were not the one at the position (a step that came more than the
// window's 15 ms after the jump passes it over, and the next one is 33 ms on).
void Report(benchmark::State& state, const Fixture& fixture, const std::vector<double>& first,
            const std::vector<double>& floor, int later, int none) {
    const double p50 = Quantile(first, 50), p99 = Quantile(first, 99);
    const double floorP50 = Quantile(floor, 50), floorP99 = Quantile(floor, 99);
    state.counters["p50_ms"] = p50;
    state.counters["p99_ms"] = p99;
    state.counters["max_ms"] = Quantile(first, 100);
    state.counters["floor_p50_ms"] = floorP50;
    state.counters["floor_p99_ms"] = floorP99;
    state.counters["ratio_p50"] = floorP50 > 0 ? p50 / floorP50 : 0;
    state.counters["ratio_p99"] = floorP99 > 0 ? p99 / floorP99 : 0;
    state.counters["first_later"] = later;
    state.counters["no_frame"] = none;
    state.counters["file_MB"] = static_cast<double>(fixture.fileBytes) / 1e6;
}

// The jumps to the 200 positions: "SET" with the command and the time, to the first frame there;
// play jumps come kJumpGap apart, as a user's would: jumps faster than the stream's rate (30, one
// frame per 33 ms) would have their first frames thinned by the send filter and the session's
// pacing, which is their purpose and not what is measured here. A jump that shows no frame is
// counted and not timed.
void Jumps(benchmark::State& state, bool seek) {
    Fixture& fixture = Shared(static_cast<int>(state.range(0)));
    if (!fixture.ready) return state.SkipWithError("tarq.play or the archive did not come up");
    std::vector<double> first, floor;
    int later = 0, none = 0;
    for (auto _ : state) {
        // A seek is timed from pause.
        if (seek &&
            (fixture.control.Set({"command=\"play\"", std::string("time=\"") + kStart + "\""}) != "OK.SET" ||
             fixture.control.Set({"command=\"pause\""}) != "OK.SET"))
            return state.SkipWithError("no pause");
        for (const int64_t position : Positions()) {
            // The stream session only receives: a KEEP (which gets no reply) keeps it past the
            // server's 60 s idle limit over the repetitions.
            fixture.stream.peer->Send(ssp_peer::Request(fixture.stream.number, "KEEP", kVideo));
            const std::string time = play_time::Text(position);
            const Clock::time_point asked = Clock::now();
            std::vector<std::string> params{seek ? "command=\"seek\"" : "command=\"play\"",
                                            "time=\"" + time + "\""};
            if (!seek) params.push_back("speed=1");
            if (fixture.control.Set(params) != "OK.SET") return state.SkipWithError("SET refused");
            const std::string shown = fixture.FrameAt(position);
            if (shown.empty()) {
                ++none;
                continue;
            }
            later += shown != time;
            first.push_back(MsSince(asked));
            floor.push_back(ReadFloorMs(fixture, position, seek));
            if (!seek) std::this_thread::sleep_until(asked + kJumpGap);
        }
    }
    Report(state, fixture, first, floor, later, none);
}

// From pause: "SET seek" to the single picture at the time.
void SeekWhilePaused(benchmark::State& state) { Jumps(state, true); }

// While playing at speed 1: "SET play" with the time to the first frame there.
void PlayWithTime(benchmark::State& state) { Jumps(state, false); }

}  // namespace

// Both kinds of jump on one archive before the next is written; the argument is the cameras per file.
BENCHMARK(SeekWhilePaused)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PlayWithTime)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(SeekWhilePaused)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PlayWithTime)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(SeekWhilePaused)->Arg(32)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PlayWithTime)->Arg(32)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SharedSlot().reset();
    return 0;
}
