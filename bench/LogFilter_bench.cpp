// The cost of a log entry that the logger's level filters out (level 5, DEBUG entries), beside
// the bare level test a caller could make itself: with literal texts, with texts already built as
// strings, and the test alone.
#include <benchmark/benchmark.h>

#include "framework/base/BaseLog.h"
#include "framework/base/testing/BaseLogTestTables.h"
#include "framework/base/testing/BaseTestTables.h"

namespace {

// A logger at the default level 5, with the tables it needs.
struct Logger {
    BaseTestTables base;
    BaseLogTestTables logs;
    BaseLog log;
};

void FilteredEntryWithLiteralTexts(benchmark::State& state) {
    Logger logger;
    BaseLog& log = logger.log;
    for (auto _ : state)
        benchmark::DoNotOptimize(log.Debug(7, "TarqTransportSocketSsp::sendBuffer", "m_socket.Send busy"));
}

void FilteredEntryWithBuiltTexts(benchmark::State& state) {
    Logger logger;
    BaseLog& log = logger.log;
    const BaseString text("TarqTransportSocketSsp::sendBuffer");
    const BaseString text2("m_socket.Send busy");
    for (auto _ : state) benchmark::DoNotOptimize(log.Debug(7, text, text2));
}

void BareLevelTest(benchmark::State& state) {
    Logger logger;
    BaseLog& log = logger.log;
    for (auto _ : state) benchmark::DoNotOptimize(log.GetLevel() >= kLogDebug);
}

}  // namespace

BENCHMARK(FilteredEntryWithLiteralTexts);
BENCHMARK(FilteredEntryWithBuiltTexts);
BENCHMARK(BareLevelTest);

BENCHMARK_MAIN();
