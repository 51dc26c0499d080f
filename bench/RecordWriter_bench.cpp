// N streams of 30 frames per second x 30 KB (N = 1, 16, 65) recorded for a fixed wall time: through
// the multi-stream buffer and the record-file writer into record files (the recording objects'
// steps stand in for tarq.rec's objects; no socket), beside a raw writer that appends the same
// frames to one file per five-second period with the same cadence (a sync and a rename per period).
// Counters: processor time of the whole process per frame (us) and disk bytes per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/FolderEntries.h"
#include "platform/WriteOnlyFile.h"
#include "programs/rec/FileCreatorWin.h"
#include "programs/rec/MultiStreamBufferImp.h"
#include "programs/rec/testing/RecDataTestTables.h"
#include "programs/record/RecordPeriod.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kPayloadBytes = 30000;
constexpr int kFramesPerStep = 3;  // one step per 100 ms: 30 frames per second
constexpr auto kRun = 11s;

double CpuMicroseconds() { return static_cast<double>(std::clock()) * 1e6 / CLOCKS_PER_SEC; }

int64_t BytesBelow(const fs::path& folder) {
    int64_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) bytes += static_cast<int64_t>(entry.file_size());
    return bytes;
}

void Report(benchmark::State& state, double cpu, int64_t frames, int64_t bytes, double seconds) {
    state.counters["cpu_us_per_frame"] = frames ? cpu / static_cast<double>(frames) : 0;
    state.counters["disk_bytes_per_s"] = static_cast<double>(bytes) / seconds;
    state.counters["frames"] = static_cast<double>(frames);
}

void RecordFilesThroughTheWriter(benchmark::State& state) {
    const int streams = static_cast<int>(state.range(0));
    for (auto _ : state) {
        RecDataTestTables tables;
        BaseFactoryEntry<MultiStreamBufferImp> bufferEntry(false, 0, 0, 0);
        BaseFactoryEntry<FileCreatorWin> writerEntry(false, 0, 0, 0);
        std::atomic<int64_t> frames{0};
        double cpu = 0;
        {
            MultiStreamBuffer buffer;
            FileCreator writer;
            writer.SetRecDir(BaseString("C:\\DATA"));
            writer.SetRecStopFreeSpace(0);
            std::vector<TarqServiceObject> objects;
            const double before = CpuMicroseconds();
            writer.Start();
            for (int n = 0; n < streams; ++n) {
                const std::string node = "rec[0]/unit[" + std::to_string(n) + "]/ch[0]";
                FakeRecordingObject* body = nullptr;
                objects.push_back(RecDataTestTables::MakeObject(node, &body));
                StreamFramesEachStep(*body, node, kPayloadBytes, kFramesPerStep, frames);
                writer.AddStreamObject(objects.back());
                buffer.AddStream(objects.back());
            }
            std::this_thread::sleep_for(kRun);
            for (auto& object : objects) buffer.RemoveStream(object);
            writer.Stop();
            cpu = CpuMicroseconds() - before;
            for (auto& object : objects) writer.RemoveStreamObject(object);
        }
        Report(state, cpu, frames, BytesBelow(tables.Root() / "drive_c/DATA"),
               std::chrono::duration<double>(kRun).count());
    }
}

void AppendFramesRaw(benchmark::State& state) {
    const int streams = static_cast<int>(state.range(0));
    for (auto _ : state) {
        RecDataTestTables tables;
        const fs::path folder = tables.Root() / "raw";
        fs::create_directories(folder);
        int64_t frames = 0;
        const double before = CpuMicroseconds();
        const auto start = std::chrono::steady_clock::now();
        auto next = start;
        platform::WriteOnlyFile file;
        int period = 0;
        file.Create((folder / "0.tmp").string());
        for (int step = 0; next - start < kRun; ++step) {
            BaseTime now;
            for (int n = 0; n < streams; ++n)
                for (int i = 0; i < kFramesPerStep; ++i) {
                    BaseTime at = now;
                    at.AddMilliSecond(i * 100 / kFramesPerStep);
                    const std::string datum = VideoDatum(at.GetString(1).ToStdString(), kPayloadBytes,
                                                         static_cast<char>('a' + step % 26));
                    file.Write(datum.data(), datum.size());
                    ++frames;
                }
            if (step % 50 == 49) {  // every 5 s: the period's file completed and put in place
                file.Sync();
                file.Close();
                platform::RenameEntry((folder / (std::to_string(period) + ".tmp")).string(),
                                      (folder / (std::to_string(period) + ".ssa")).string());
                file.Create((folder / (std::to_string(++period) + ".tmp")).string());
            }
            next += 100ms;
            std::this_thread::sleep_until(next);
        }
        file.Close();
        Report(state, CpuMicroseconds() - before, frames, BytesBelow(folder),
               std::chrono::duration<double>(kRun).count());
    }
}

// 1, 16 and 65 streams, one run of kRun each.
void Streams(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(16)->Arg(65)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(RecordFilesThroughTheWriter)->Apply(Streams);
BENCHMARK(AppendFramesRaw)->Apply(Streams);

}  // namespace

BENCHMARK_MAIN();
