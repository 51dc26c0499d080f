// Log entries per second into the daily log file, from one thread and from eight threads
// sharing one logger (every line is formatted, written and flushed under the sink's lock).
#include <benchmark/benchmark.h>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseLogWriterFileWin.h"
#include "framework/base/testing/BaseLogTestTables.h"
#include "framework/base/testing/BaseTestTables.h"
#include "platform/HostPath.h"
#include "platform/testing/ScopedMachineRoot.h"

namespace {

struct Environment {
    platform::ScopedMachineRoot root;  // the log file lives in a temporary machine root
    BaseTestTables base;
    BaseLogTestTables logs;
    BaseFactoryEntry<BaseLogWriterFileWin> file{false, 0, 1, 0};
    BaseLog log;

    Environment() {
        platform::CreateFolderPath("C:\\log");
        BaseLogWriterFactory::Instance()->GetPrototype(1)->SetPath("C:\\log\\bench-", 0, 0, 0);
        log.SetName("LogFileBench");
    }
};

Environment& GetEnvironment() {
    static Environment environment;
    return environment;
}

void LogToDailyFile(benchmark::State& state) {
    Environment& environment = GetEnvironment();
    const BaseString text("TarqTransportSocketTcpWin::sendBuffer");
    const BaseString text2("send queue has room again");
    for (auto _ : state) environment.log.Info(7, text, text2, state.thread_index());
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(LogToDailyFile)->Threads(1)->Threads(8)->UseRealTime();

BENCHMARK_MAIN();
