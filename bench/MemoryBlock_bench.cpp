// Taking a memory block of each size class from its pool and giving it back, beside
// malloc and free of the same size, in one run.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "framework/base/BaseMemoryBlock.h"
#include "framework/base/testing/BaseLogTestTables.h"
#include "framework/base/testing/BaseMemoryBlockTestTable.h"
#include "framework/base/testing/BaseTestTables.h"

namespace {

struct Tables {
    BaseTestTables base;
    BaseLogTestTables logs;
    BaseMemoryBlockTestTable blocks;
};

Tables& GetTables() {
    static Tables tables;
    return tables;
}

void MemoryBlockTakeGiveBack(benchmark::State& state) {
    GetTables();
    const int size = static_cast<int>(state.range(0));
    for (auto _ : state) {
        BaseMemoryBlock block(size, 0, kHandleNewValue);
        benchmark::DoNotOptimize(block.GetTop());
    }
}

void MallocFree(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* area = std::malloc(size);
        benchmark::DoNotOptimize(area);
        std::free(area);
    }
}

void SizeClasses(benchmark::internal::Benchmark* b) {
    for (int index = 0; index < BaseMemoryBlock::kClassCount; ++index)
        b->Arg(BaseMemoryBlock::ClassCapacity(index));
}

BENCHMARK(MemoryBlockTakeGiveBack)->Apply(SizeClasses);
BENCHMARK(MallocFree)->Apply(SizeClasses);

}  // namespace

BENCHMARK_MAIN();
