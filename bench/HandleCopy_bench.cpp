// Copying and releasing a shared handle, beside std::shared_ptr doing the same, on one
// thread and on eight threads that share one body.
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

#include "framework/base/testing/BaseTestTables.h"
#include "framework/base/testing/TestItem.h"

namespace {

// std::shared_ptr counts without atomic operations while the process has only ever had one
// thread; one is started and ended before anything is measured, so both sides pay their atomics.
[[maybe_unused]] const bool s_hadSecondThread = [] {
    std::thread([] {}).join();
    return true;
}();

struct Tables {
    BaseTestTables base;
    TestItemFactory table{1};
    BaseFactoryEntry<TestItemImp> entry{false, 0, 0, 0};
};

Tables& GetTables() {
    static Tables tables;
    return tables;
}

void HandleCopyRelease(benchmark::State& state) {
    GetTables();
    static TestItem* shared = nullptr;
    if (state.thread_index() == 0) shared = new TestItem(1, 0, kHandleReference);
    for (auto _ : state) {
        TestItem copy(*shared);
        benchmark::DoNotOptimize(copy);
    }
    if (state.thread_index() == 0) {
        delete shared;
        shared = nullptr;
    }
}

void SharedPtrCopyRelease(benchmark::State& state) {
    static std::shared_ptr<int>* shared = nullptr;
    if (state.thread_index() == 0) shared = new std::shared_ptr<int>(std::make_shared<int>(1));
    for (auto _ : state) {
        std::shared_ptr<int> copy(*shared);
        benchmark::DoNotOptimize(copy);
    }
    if (state.thread_index() == 0) {
        delete shared;
        shared = nullptr;
    }
}

BENCHMARK(HandleCopyRelease)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(SharedPtrCopyRelease)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
