// One tarq.testsvc child holding 2000 idle connections from plain sockets, then after they have
// closed: the child's processor time over 5 s in each phase (both should be near 0), with its
// threads and descriptors.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/Clock.h"
#include "platform/ProcessCpuTime.h"
#include "platform/testing/ProcessResources.h"
#include "tests/system/testing/SspPacketPeer.h"
#include "tests/system/testing/TestServiceChild.h"

namespace {

constexpr int kConnections = 2000;
constexpr int kPhaseMs = 5000;

// The child's processor time over one phase, in percent of one processor.
double CpuPercent(int pid) {
    const uint64_t before = platform::ProcessCpuTimeMicroseconds(pid).value_or(0);
    platform::SleepMilliseconds(kPhaseMs);
    const uint64_t used = platform::ProcessCpuTimeMicroseconds(pid).value_or(0) - before;
    return static_cast<double>(used) / (kPhaseMs * 10.0);
}

// Waits, at most 60 s, until the child holds at least (or, with below, at most) this many
// descriptors.
void WaitForDescriptors(int pid, int count, bool below) {
    for (int i = 0; i < 600; ++i) {
        const int held = platform::ReadProcessResources(pid).value_or(platform::ProcessResources{}).descriptors;
        if (below ? held <= count : held >= count) return;
        platform::SleepMilliseconds(100);
    }
}

// Waits, at most 60 s, until the child's descriptor count has stayed the same for two seconds: a
// connection holds more than one descriptor, so a count alone does not say that all are set up.
void WaitUntilSettled(int pid) {
    int last = -1;
    for (int i = 0; i < 30; ++i) {
        const int held = platform::ReadProcessResources(pid).value_or(platform::ProcessResources{}).descriptors;
        if (held == last) return;
        last = held;
        platform::SleepMilliseconds(2000);
    }
}

void BM_IdleConnections(benchmark::State& state) {
    for (auto _ : state) {
        TestServiceChild service;
        service.Configure();
        if (!service.Start(TESTSVC_PATH)) {
            state.SkipWithError("tarq.testsvc did not start");
            return;
        }
        std::vector<ssp_peer::Peer> peers(kConnections);
        for (ssp_peer::Peer& peer : peers) peer.Connect(service.Port());
        WaitForDescriptors(service.Pid(), kConnections, false);
        WaitUntilSettled(service.Pid());  // every connection taken in and set up
        const platform::ProcessResources held = platform::ReadProcessResources(service.Pid()).value_or(platform::ProcessResources{});
        state.counters["cpu_percent_2000_idle"] = CpuPercent(service.Pid());
        state.counters["threads_2000_idle"] = held.threads;
        state.counters["descriptors_2000_idle"] = held.descriptors;
        peers.clear();
        WaitForDescriptors(service.Pid(), 32, true);  // the connections let go
        state.counters["cpu_percent_after"] = CpuPercent(service.Pid());
        const platform::ProcessResources after = platform::ReadProcessResources(service.Pid()).value_or(platform::ProcessResources{});
        state.counters["threads_after"] = after.threads;
        state.counters["descriptors_after"] = after.descriptors;
        service.Stop();
    }
}

}  // namespace

BENCHMARK(BM_IdleConnections)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
