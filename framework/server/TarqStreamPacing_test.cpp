/*
 * Feeds TarqStreamPacing with made-up ticks and compares decisions, period and integral with
 * values worked out by hand, so no clock is involved. Pattern plays a steady stream of frames and
 * writes the decisions as text; the tests on failed sends and on the tick wrap call Decide
 * directly. Since the pacing object keeps its state between calls, the order of calls within a
 * test matters.
 */
#include "framework/server/TarqStreamPacing.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

using Decision = TarqStreamPacing::Decision;

// "s" for each frame sent, "-" for each dropped, frames arriving every interval ms from tick 1000.
std::string Pattern(TarqStreamPacing& pacing, int frames, uint32_t interval, bool realTime = true) {
    std::string pattern;
    // Each call starts at tick 1000 again, whatever arrival the pacing object remembers from an
    // earlier call.
    uint32_t now = 1000;
    for (int i = 0; i < frames; ++i, now += interval) {
        const Decision decision = pacing.Decide(now, realTime);
        pattern += decision == Decision::kSend ? 's' : '-';
        if (decision == Decision::kSend) pacing.SetSendResult(true);
    }
    return pattern;
}

TEST(TarqStreamPacingTest, PeriodFollowsRateAndRatioAndNeverOverflowsOrGoesNegative) {
    struct Case {
        int rate, ratio, period;
    };
    // Division cuts off the fraction: 10 x 100 x 102 is 102000, and 10000000 / 102000 gives 98.
    // INT_MIN with ratio 1 exceeds the int range and is held at INT_MAX, while very high rates or
    // ratios come down to 0.
    const std::vector<Case> cases = {
        {10, 100, 98},         {30, 100, 32},       {-5, 100, 4901},       {0, 100, 10000},
        {10, 0, 10000},        {10, 200, 49},       {10, -50, 10000},      {-5, -1, 10000},
        {1, 1, 98039},         {-215, 100, 210784}, {INT_MAX, INT_MAX, 0}, {INT_MAX, 100, 0},
        {INT_MIN, 1, INT_MAX}, {-1, INT_MAX, 0},    {30, 200000, 0},
    };
    for (const Case& c : cases) {
        const int period = TarqStreamPacing::Period(c.rate, c.ratio);
        EXPECT_EQ(period, c.period) << c.rate << " x " << c.ratio;
        EXPECT_GE(period, 0);
    }
}

TEST(TarqStreamPacingTest, RateTenFromThirtyFramesASecondPassesEveryThirdFrame) {
    TarqStreamPacing pacing;
    pacing.SetRate(10);
    ASSERT_EQ(pacing.PeriodMs(), 98);
    // Each frame after the first adds 33 - 98 = -65. The third reaches -130, below -98, so it is
    // dropped and the integral returns to -32; the fourth reaches -97 and just passes.
    EXPECT_EQ(Pattern(pacing, 13, 33), "ss-s--s--s--s");
    EXPECT_EQ(pacing.Integral(), -94);
}

TEST(TarqStreamPacingTest, SlowFramesAllGoOutAndTheIntegralStopsAtThreePeriods) {
    TarqStreamPacing pacing;
    pacing.SetRate(30);
    ASSERT_EQ(pacing.PeriodMs(), 32);
    EXPECT_EQ(Pattern(pacing, 12, 40), "ssssssssssss");
    // The first frame adds nothing and the other eleven add 40 - 32 = 8 each.
    EXPECT_EQ(pacing.Integral(), 88);
    Pattern(pacing, 1, 40);
    // Tick 1000 after 1440 is a huge unsigned interval, so the cap of 3 x 32 sets this value.
    EXPECT_EQ(pacing.Integral(), 96);
    Pattern(pacing, 5, 40);
    // The repeated tick 1000 takes off 32, giving 64, and four frames of 8 lead back to 96.
    EXPECT_EQ(pacing.Integral(), 96);
}

TEST(TarqStreamPacingTest, NoRateMeansNoPacingAndTickZeroIsNeverPaced) {
    TarqStreamPacing pacing;
    EXPECT_EQ(Pattern(pacing, 10, 1), "ssssssssss");
    pacing.SetRate(1);
    EXPECT_EQ(pacing.Decide(0, true), Decision::kSend);
}

TEST(TarqStreamPacingTest, ARatioChangeKeepsTheIntegralAndARateChangeClearsIt) {
    TarqStreamPacing pacing;
    pacing.SetRate(10);
    Pattern(pacing, 2, 33);
    EXPECT_EQ(pacing.Integral(), -65);
    EXPECT_FALSE(pacing.SetRatio(100));
    EXPECT_TRUE(pacing.SetRatio(200));
    EXPECT_EQ(pacing.PeriodMs(), 49);
    EXPECT_EQ(pacing.Integral(), -65);
    pacing.SetRate(30);
    // The rate change keeps the ratio of 200 set above.
    EXPECT_EQ(pacing.PeriodMs(), TarqStreamPacing::Period(30, 200));
    EXPECT_EQ(pacing.Integral(), 0);
    // A peer's negative ratio idles the stream instead of making the period negative.
    EXPECT_TRUE(pacing.SetRatio(-100));
    EXPECT_EQ(pacing.PeriodMs(), TarqStreamPacing::kIdlePeriodMs);
}

TEST(TarqStreamPacingTest, InRealTimeTheFrameAfterAFailedSendIsDropped) {
    TarqStreamPacing pacing;
    pacing.SetRate(30);
    EXPECT_EQ(pacing.Decide(1000, true), Decision::kSend);
    pacing.SetSendResult(false);
    EXPECT_EQ(pacing.Decide(1040, true), Decision::kDropAfterFailure);
    // The drop has used up the failure, so this frame is tried.
    EXPECT_EQ(pacing.Decide(1080, true), Decision::kSend);
    pacing.SetSendResult(false);
    EXPECT_EQ(pacing.Decide(1120, false), Decision::kSend);  // not real time: tried again
}

TEST(TarqStreamPacingTest, ArrivalsAcrossTheTickWrapCountAsTheirRealInterval) {
    TarqStreamPacing pacing;
    pacing.SetRate(10);
    EXPECT_EQ(pacing.Decide(0xFFFFFFF0u, true), Decision::kSend);
    // The tick wraps to 17, yet the interval is still 33, and 33 - 98 gives -65.
    EXPECT_EQ(pacing.Decide(0xFFFFFFF0u + 33, true), Decision::kSend);
    EXPECT_EQ(pacing.Integral(), -65);
}

}  // namespace
