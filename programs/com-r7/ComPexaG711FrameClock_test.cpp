#include "programs/com-r7/ComPexaG711FrameClock.h"

#include <gtest/gtest.h>

#include "framework/values/testing/TarqMessageTestTables.h"

namespace {

// Milliseconds of `time` after `base`.
int After(BaseTime time, const BaseTime& base) { return time.DiffMilliSecond(base); }

TEST(ComPexaG711FrameClockTest, TimesFollowTheStampsAndReAnchorOnAJumpARepeatOrALead) {
    TarqMessageTestTables tables;
    BaseTime base;
    base.SetString("20260101120000000", 0);
    const struct {
        uint32_t stamp;
        int nowMs;    // the clock at arrival, after base
        int frameMs;  // the frame's time, after base
    } steps[] = {
        {1000, 0, 0},          // the first frame takes the clock
        {1512, 64, 64},        // each arriving when the clock reached the previous frame's time
        {2024, 130, 128},      // a late arrival still follows the stamps
        {5000, 200, 200},      // a jump re-anchors
        {5000, 300, 300},      // so does a repeat
        {5512, 300, 364},      // the clock reached the frame's time: +64 ms
        {6024, 350, 374},      // a burst: ahead of the clock by less than 64 ms, +10 ms a frame
        {6536, 360, 384},
        {7048, 370, 394},
        {7560, 380, 404},
        {8072, 330, 330},      // 64 ms or more ahead: back to the clock
        {8584, 394, 394},
        {8584 + 513, 500, 500},  // a step above 512 samples
    };
    ComPexaG711FrameClock clock;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.stamp);
        BaseTime now(base);
        now.AddMilliSecond(step.nowMs);
        EXPECT_EQ(After(clock.Next(step.stamp, now), base), step.frameMs);
    }
}

TEST(ComPexaG711FrameClockTest, AStampCounterThatWrapsStillFollows) {
    TarqMessageTestTables tables;
    BaseTime base;
    ComPexaG711FrameClock clock;
    // A first frame that arrived a little before the clock was made still takes its arrival time.
    base.AddMilliSecond(-20);
    EXPECT_EQ(After(clock.Next(0xFFFFFF00u, base), base), 0);
    BaseTime later(base);
    later.AddMilliSecond(64);
    EXPECT_EQ(After(clock.Next(0x100u, later), base), 64);
}

}  // namespace
