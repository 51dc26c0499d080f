#pragma once

#include <cstdint>

namespace platform {

// Milliseconds of the monotonic clock as a 32-bit count that wraps about every 49.7 days, like the
// Windows tick count: compare two ticks by unsigned subtraction, never by order. One clock read.
uint32_t TickCount();

// Nanoseconds of the monotonic clock, the high-resolution counter. One clock read.
uint64_t MonotonicNanoseconds();

// Sleeps at least `ms` milliseconds; zero or less only yields the processor.
void SleepMilliseconds(int ms);

}  // namespace platform
