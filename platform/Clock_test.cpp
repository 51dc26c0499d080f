/*
 * Checks the host's clocks and then the test clock that takes their place. The first tests allow
 * for real time passing between readings, while those with a TestClock expect exact values. The
 * clock is in force for the whole process while the object lives, so each test keeps its own in a
 * local scope.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "platform/CalendarTime.h"
#include "platform/testing/TestClock.h"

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

int64_t WallMs() {
    const WallClockReading now = WallClockNow();
    return now.seconds * 1000 + now.milliseconds;
}

// 2026-07-15 10:00:00.250 UTC.
constexpr int64_t kJuly15 = 1784109600250;

TEST(TestClockTest, EveryThreadReadsItsMovesAndNothingElse) {
    TestClock clock(5000, kJuly15);
    EXPECT_EQ(MonotonicNanoseconds(), 5000000000u);
    EXPECT_EQ(TickCount(), 5000u);
    EXPECT_EQ(WallClockNow().seconds, kJuly15 / 1000);
    EXPECT_EQ(WallClockNow().milliseconds, 250);
    // The sleep passes in real time and does not move the installed clock.
    SleepMilliseconds(20);
    EXPECT_EQ(TickCount(), 5000u) << "a test clock stands still between moves";

    clock.Advance(1750);
    uint32_t tick = 0;
    int64_t wall = 0;
    // A second thread does the reading to show that the source is not tied to the thread that
    // installed it. The join makes its two results visible here.
    std::thread([&] {
        tick = TickCount();
        wall = WallMs();
    }).join();
    EXPECT_EQ(tick, 6750u);
    EXPECT_EQ(wall, kJuly15 + 1750);

    // A wall clock set back leaves the monotonic clock where it was.
    clock.SetWall(kJuly15 - 3600000);
    EXPECT_EQ(WallMs(), kJuly15 - 3600000);
    EXPECT_EQ(TickCount(), 6750u);
}

TEST(TestClockTest, ItsTickWrapsAsTheHostTickDoesAndTheElapsedTimeStillHolds) {
    constexpr uint64_t kWrap = uint64_t{1} << 32;
    // Starts 10 ms before the 32-bit tick wraps: 25 ms later it has passed zero and reads 25 - 10
    // = 15. The nanosecond counter is 64 bits wide and runs on without a wrap.
    TestClock clock(kWrap - 10, kJuly15);
    const uint32_t before = TickCount();
    EXPECT_EQ(before, 0xFFFFFFF6u);
    clock.Advance(25);
    EXPECT_EQ(TickCount(), 15u);
    EXPECT_EQ(static_cast<uint32_t>(TickCount() - before), 25u);
    EXPECT_EQ(MonotonicNanoseconds(), (kWrap + 15) * 1000000u);
}

TEST(TestClockTest, ItsEndGivesTheHostClocksBack) {
    const uint64_t host = MonotonicNanoseconds();
    {
        TestClock clock(1, 0);
        EXPECT_EQ(WallMs(), 0);
    }
    // The host reading was taken before the test clock existed, and the monotonic clock does not
    // run backwards, so a smaller value would mean that the test clock is still in force.
    EXPECT_GE(MonotonicNanoseconds(), host);
    // The host's wall clock reads a time after this test was written.
    EXPECT_GT(WallMs(), kJuly15 - 365LL * 86400000);
}

}  // namespace
}  // namespace platform
