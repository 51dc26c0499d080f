// A settings file of about 1 MB with 10000 nodes: importing and exporting it as values-XML,
// importing and exporting its ".cfg" form and deciphering that form in memory, each beside
// a plain read of the same file in the same run. Imports make a new tree each time; the
// time to free it afterwards is not counted.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "framework/values/UtilValuesCipher.h"
#include "framework/values/UtilValuesIO.h"
#include "framework/values/testing/UtilValuesIOTestTables.h"
#include "platform/testing/ScopedMachineRoot.h"

namespace fs = std::filesystem;

namespace {

// Times a settings tree of 10001 nodes going to and from disk in two forms, values-XML and ".cfg",
// against a plain read of the same bytes. One shared Fixture builds the tree and exports both
// files on first use; the read, import and decode benchmarks take those files as input, while the
// export benchmarks write the fixture's tree to separate output files. The thin BM_ functions just
// choose the file name, so both forms run through the same loops.
constexpr int kUnits = 1000;
constexpr int kFields = 9;  // per unit: 1000 units, 9000 fields, 1 list node

// Members are constructed in declaration order, so the machine root and the tables are in place
// before the tree is made and before the constructor body exports it. They are destroyed in
// reverse, the tree first.
struct Fixture {
    platform::ScopedMachineRoot root;
    UtilValuesIOTestTables tables;
    UtilValues tree{0, 0, kHandleNewValue};

    Fixture() {
        fs::create_directories(root.Path() / "drive_c" / "data");
        UtilValuesNode list(0, 0, kHandleNewValue);
        list.SetName(BaseString("unitList"));
        list.SetValue(UtilValue(""));
        list.SetAttribute(BaseString("type"), UtilValue("list"));
        list.SetAttribute(BaseString("class"), UtilValue("unit"));
        // AddNode returns the id that the next level needs as its parent, so the tree is built
        // from the top down: list, then unit, then the unit's fields.
        const int listId = tree.AddNode(list, 0, -1);
        for (int u = 0; u < kUnits; ++u) {
            UtilValuesNode unit(0, 0, kHandleNewValue);
            unit.SetName(BaseString("unit"));
            unit.SetValue(UtilValue(""));
            const int unitId = tree.AddNode(unit, listId, -1);
            for (int f = 0; f < kFields; ++f) {
                UtilValuesNode field(0, 0, kHandleNewValue);
                field.SetName(BaseString("field" + std::to_string(f)));
                // Fields 0, 3 and 6 are numbers with three attributes, the other six are long
                // texts. The largest number is 999 * 100 + 6 = 99906, well inside the min and max
                // given here.
                if (f % 3 == 0) {
                    field.SetValue(UtilValue(u * 100 + f));
                    field.SetAttribute(BaseString("type"), UtilValue("long"));
                    field.SetAttribute(BaseString("min"), UtilValue("0"));
                    field.SetAttribute(BaseString("max"), UtilValue("1000000"));
                } else {
                    // The "&" cannot stand as itself in XML text, so the XML form has something to
                    // escape in these fields.
                    const std::string text = "setting text " + std::to_string(u) + "/" + std::to_string(f) +
                                             " for the camera at the north entrance & gate, recorded at full "
                                             "rate in opening hours";
                    field.SetValue(UtilValue(text.c_str()));
                }
                tree.AddNode(field, unitId, -1);
            }
        }
        UtilValuesIO io;
        io.Export(tree, "C:\\data\\bench.xml", false);
        io.Export(tree, "C:\\data\\bench.cfg", false);
    }

    // Host path of a file that the IO class knows as "C:\data\name": that directory is
    // drive_c/data below the machine root.
    std::string Host(const char* name) const { return (root.Path() / "drive_c" / "data" / name).string(); }
};

// The benchmark library may call a function several times while it settles the iteration count;
// the static keeps the tree and files from being built again. Callers fetch it before their timed
// loop.
Fixture& TheFixture() {
    static Fixture fixture;
    return fixture;
}

void ReadFile(benchmark::State& state, const char* name) {
    const std::string path = TheFixture().Host(name);
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        benchmark::DoNotOptimize(bytes.data());
        // SetBytesProcessed replaces the total, hence the sum with the value so far.
        state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(bytes.size()));
    }
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(path));
}

void BM_PlainReadXml(benchmark::State& state) { ReadFile(state, "bench.xml"); }
void BM_PlainReadCfg(benchmark::State& state) { ReadFile(state, "bench.cfg"); }

void Import(benchmark::State& state, const char* name) {
    Fixture& fixture = TheFixture();
    const int64_t size = static_cast<int64_t>(fs::file_size(fixture.Host(name)));
    for (auto _ : state) {
        UtilValues tree(0, 0, kHandleNewValue);
        if (!UtilValuesIO().Import(tree, std::string("C:\\data\\") + name))
            state.SkipWithError("import failed");
        benchmark::DoNotOptimize(tree.GetSizeOfChildlen(0));
        state.SetBytesProcessed(state.bytes_processed() + size);
        state.PauseTiming();  // freeing the tree is not part of the import
        // Released by hand while the clock is stopped, because the destructor runs at the end of
        // the body, after ResumeTiming.
        tree.Release();
        state.ResumeTiming();
    }
    // 1000 * (9 + 1) + 1 = 10001: the units with their fields, plus the list node.
    state.counters["nodes"] = kUnits * (kFields + 1) + 1;
}

void BM_ImportXml(benchmark::State& state) { Import(state, "bench.xml"); }
void BM_ImportCfg(benchmark::State& state) { Import(state, "bench.cfg"); }

void Export(benchmark::State& state, const char* name) {
    Fixture& fixture = TheFixture();
    for (auto _ : state) {
        // The "out_" prefix keeps the input files as the fixture wrote them, so imports and reads
        // that run later see the same bytes.
        if (!UtilValuesIO().Export(fixture.tree, std::string("C:\\data\\out_") + name, false))
            state.SkipWithError("export failed");
    }
    // Both forms are credited with the size of the XML file, so their rates compare as time for
    // the same tree, not as bytes written to the ".cfg" file.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(fs::file_size(fixture.Host("bench.xml"))));
}

void BM_ExportXml(benchmark::State& state) { Export(state, "bench.xml"); }
void BM_ExportCfg(benchmark::State& state) { Export(state, "bench.cfg"); }

void BM_DecodeCfgInMemory(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    BaseMemoryBlock loader(1, 0, kHandleNewValue);
    // Loaded once outside the loop, so the iterations time the decoding without file access. The
    // rate counts enciphered bytes, the input of Decode.
    BaseMemoryBlock encoded = loader.LoadFile((fixture.Host("bench.cfg")).c_str());
    UtilValuesCipher cipher;
    for (auto _ : state) {
        BaseMemoryBlock plain = cipher.Decode(encoded);
        if (plain.IsNull()) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(plain.GetData());
        state.SetBytesProcessed(state.bytes_processed() + encoded.GetSize());
    }
}

BENCHMARK(BM_PlainReadXml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportXml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportXml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReadCfg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeCfgInMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportCfg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportCfg)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
