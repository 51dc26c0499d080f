#pragma once

#include <atomic>
#include <cstdint>

#include "platform/ClockSource.h"

namespace platform {

// Test support: a clock that the test moves by hand. While the object lives, TickCount,
// MonotonicNanoseconds and WallClockNow read it in every thread of the process, and so does
// everything built on them: BaseTime's current time, the service objects' time rules, the event
// loop's timers, time-outs counted in ticks (a child process's wait, the socket watch). It stands
// still between the test's moves, so such a time-out passes only when the test moves the clock
// past it: a test that installs one drives those itself. Waits on events and mutexes
// (platform/Event, platform/TimedMutex) and sleeps keep the host's time, and so does a BaseThread's
// wait between calls: while the clock stands still its schedule soon takes the due time for one
// long past and calls 1 ms apart (hold the threads, framework/base/testing/HeldThreadTable.h, to
// step them by hand). At most one lives at a time; any thread may read or move it.
class TestClock final : public ClockSource {
public:
    // Starts at the host's readings of now.
    TestClock();
    // Starts at these readings: a tick count given by its 64-bit monotonic milliseconds (a value
    // just below a multiple of 2^32 puts the tick just before its wrap) and a wall time.
    TestClock(uint64_t monotonicMs, int64_t wallMs);
    // Gives the host's clocks back.
    ~TestClock() override;
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    // Moves both clocks forward by `ms`.
    void Advance(int64_t ms);
    // Sets the wall clock alone, as a clock set by hand does; the monotonic clock keeps its count.
    void SetWall(int64_t wallMs);

    uint64_t MonotonicNanoseconds() override;
    int64_t WallMilliseconds() override;

private:
    std::atomic<uint64_t> m_monotonicNs;
    std::atomic<int64_t> m_wallMs;
    ClockSource* m_previous;
};

}  // namespace platform
