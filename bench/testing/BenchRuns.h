#pragma once

#include <algorithm>
#include <fstream>
#include <vector>

#include <benchmark/benchmark.h>

// What the process benchmarks share about their runs: the machine's load when a run starts, and
// three runs of one iteration each with the counters' min, median and max over them.
namespace bench_runs {

// The one-minute load average, 0 when it cannot be read.
inline double LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

inline double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
inline double Max(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

inline void ThreeRuns(benchmark::internal::Benchmark* bench) {
    bench->Iterations(1)
        ->Repetitions(3)
        ->ComputeStatistics("min", Min)
        ->ComputeStatistics("max", Max)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace bench_runs
