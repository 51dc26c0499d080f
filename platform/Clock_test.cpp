#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ClockTest, BothCountersAdvanceAtLeastBySleep) {
    const uint32_t tick = TickCount();
    const uint64_t nanoseconds = MonotonicNanoseconds();
    SleepMilliseconds(30);
    EXPECT_GE(MonotonicNanoseconds() - nanoseconds, 30000000u);
    EXPECT_GE(static_cast<uint32_t>(TickCount() - tick), 30u);  // wrapping subtraction, as callers do
}

TEST(ClockTest, TickCountIsTheMonotonicClockInMilliseconds) {
    const uint32_t tick = TickCount();
    const uint64_t nanoseconds = MonotonicNanoseconds();
    // The tick, read first, may trail the nanoseconds read after it but never lead them.
    EXPECT_LT(static_cast<uint32_t>(static_cast<uint32_t>(nanoseconds / 1000000u) - tick), 1000u);
}

}  // namespace
}  // namespace platform
