/*
 * Reads time from the installed source or, without one, from the host's monotonic clock; ticks are
 * derived from the nanoseconds, so both follow the same clock. Sleeping uses real time even while
 * a source is installed.
 */
#include "platform/Clock.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/ClockSource.h"

namespace platform {

namespace {

std::atomic<ClockSource*> g_source{nullptr};

}  // namespace

ClockSource* InstalledClockSource() { return g_source.load(std::memory_order_acquire); }

ClockSource* InstallClockSource(ClockSource* source) {
    // Release here pairs with the acquire load, so a thread that sees the source also sees it
    // fully constructed.
    return g_source.exchange(source, std::memory_order_acq_rel);
}

uint64_t MonotonicNanoseconds() {
    if (ClockSource* source = InstalledClockSource()) return source->MonotonicNanoseconds();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

uint32_t TickCount() { return static_cast<uint32_t>(MonotonicNanoseconds() / 1000000u); }

void SleepMilliseconds(int ms) {
    if (ms <= 0) {
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

}  // namespace platform
