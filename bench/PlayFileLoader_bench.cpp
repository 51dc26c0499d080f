// A record file of about 20 MB (4 nodes x 170 frames of 30 KB, one five-second period) loaded from
// the page cache by the playback loader: through its background steps (the open, the head and
// index in pieces of 2 MiB, then the data of the nodes of the node set read one by one) and through
// LoadNow (the same for the one node of its node set, at once), beside a plain read of the same
// file into a buffer. Each iteration uses a fresh loader, as a new position would; the counter MB_per_s
// relates the time to the file's size.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ReadOnlyFile.h"
#include "programs/play/PlayFileLoader.h"
#include "programs/play/testing/PlayTestTables.h"
#include "programs/play/testing/PlayTimes.h"
#include "programs/record/RecordHeader.h"
#include "programs/record/RecordIndexEntry.h"

namespace {

constexpr int kNodes = 4;
constexpr int kFramesPerNode = 170;
constexpr int kPayloadBytes = 30000;
const char* const kStart = "20261216120000000";

// Writes the file with the record library's texts; answers its path.
std::filesystem::path WriteFile(const std::filesystem::path& root) {
    std::string index, data;
    BaseString first(""), last("");
    for (int n = 0; n < kNodes; ++n) {
        for (int i = 0; i < kFramesPerNode; ++i) {
            BaseTime t = PlayTime(kStart);
            t.AddMilliSecond(i * 5000 / kFramesPerNode);
            RecordIndexEntry entry;
            entry.node = BaseString(("rec[0]/unit[" + std::to_string(n + 1) + "]/ch[0]").c_str());
            entry.time = t.GetString(1);
            std::string datum = "SSP/1.0 DATA stream.video.jpeg time=\"" + entry.time.ToStdString() +
                                "\"\r\n length=" + std::to_string(kPayloadBytes) + "\r\n";
            datum.append(kPayloadBytes, static_cast<char>(i));
            entry.size = static_cast<int64_t>(datum.size());
            entry.offset = static_cast<int64_t>(data.size());
            index += entry.Text().ToStdString();
            data += datum;
        }
    }
    RecordHeader header;
    header.dataNum = kNodes * kFramesPerNode;
    header.dataStartAddress = RecordHeader::kAreaSize + static_cast<int64_t>(index.size());
    header.firstDataTime = BaseString(kStart);
    header.lastDataTime = BaseString(kStart);
    std::string area = header.Text().ToStdString();
    area.resize(RecordHeader::kAreaSize, '\0');
    const std::filesystem::path folder = root / "drive_c" / "DATA" / "20261216" / "12";
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / (std::string(kStart) + ".ssa");
    std::ofstream(path, std::ios::binary) << area << index << data;
    return path;
}

struct Fixture {
    PlayTestTables tables;
    std::filesystem::path path = WriteFile(tables.Root());
    int64_t size = static_cast<int64_t>(std::filesystem::file_size(path));
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;
    return *fixture;
}

void Rate(benchmark::State& state) {
    state.SetBytesProcessed(state.iterations() * Shared().size);
}

void PlainRead(benchmark::State& state) {
    std::vector<uint8_t> buffer(static_cast<size_t>(Shared().size));
    for (auto _ : state) {
        platform::ReadOnlyFile file;
        file.Open(Shared().path.string());
        benchmark::DoNotOptimize(file.ReadAt(0, buffer.data(), buffer.size()));
    }
    Rate(state);
}

void LoaderBackgroundSteps(benchmark::State& state) {
    Shared();
    for (auto _ : state) {
        PlayFileLoader loader;
        loader.SetDataDir(BaseString("C:\\DATA"));
        for (int n = 1; n <= kNodes; ++n) loader.AddNode(BaseString(("rec[0]/unit[" + std::to_string(n) + "]/ch[0]").c_str()));
        loader.SetPlayPosition(PlayTime("115957000"), true, 0);  // looks at 12:00:01
        BaseTime out;
        while (loader.FindTime(BaseString("rec[0]/unit[4]/ch[0]"), PlayTime(kStart), PlayTime("120005000"), true, out) != 0)
            loader.ThreadCall(0);
    }
    Rate(state);
}

void LoaderLoadNow(benchmark::State& state) {
    Shared();
    for (auto _ : state) {
        PlayFileLoader loader;
        loader.SetDataDir(BaseString("C:\\DATA"));
        loader.AddNode(BaseString("rec[0]/unit[4]/ch[0]"));
        loader.LoadNow(PlayTime("120001000"), true, 0);
    }
    Rate(state);
}

}  // namespace

BENCHMARK(PlainRead)->Unit(benchmark::kMillisecond);
BENCHMARK(LoaderBackgroundSteps)->Unit(benchmark::kMillisecond);
BENCHMARK(LoaderLoadNow)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
