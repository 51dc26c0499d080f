#pragma once

#include <cstdint>

namespace platform {

// What TickCount, MonotonicNanoseconds (Clock.h) and WallClockNow (CalendarTime.h) read: the
// host's clocks, unless a source is installed in the process. Only code in the process installs
// one (a test clock, platform/testing/TestClock.h); no environment variable or file can, so a
// shipped program always reads the host's clocks.
class ClockSource {
public:
    virtual ~ClockSource() = default;
    // Nanoseconds of the monotonic clock; any thread.
    virtual uint64_t MonotonicNanoseconds() = 0;
    // Milliseconds since 1970-01-01 00:00:00 UTC; any thread.
    virtual int64_t WallMilliseconds() = 0;
};

// The source in force for every thread, nullptr for the host's clocks. One atomic read.
ClockSource* InstalledClockSource();

// Puts `source` in force for every thread (nullptr: the host's clocks again) and returns the one
// in force before. The source must outlive its time in force.
ClockSource* InstallClockSource(ClockSource* source);

}  // namespace platform
