#include "framework/base/UtilProcessorLoad.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A monitor whose load is `load`: six equal samples.
UtilProcessorLoad AtLoad(int load, UtilProcessorLoad::Settings settings = {}) {
    UtilProcessorLoad monitor(settings);
    for (int i = 0; i < UtilProcessorLoad::kSamplesUsed; ++i) monitor.Record(load);
    return monitor;
}

TEST(UtilProcessorLoadTest, LoadIsTheMeanOfTheLastSixWithoutTheExtremes) {
    UtilProcessorLoad monitor({});
    for (int sample : {10, 20, 30, 40, 50, 90}) monitor.Record(sample);
    EXPECT_EQ(monitor.GetLoad(), (240 - 10 - 90) / 4);
    monitor.Record(100);  // replaces the oldest (10)
    EXPECT_EQ(monitor.GetLoad(), (330 - 20 - 100) / 4);
}

TEST(UtilProcessorLoadTest, SamplesComeFromTheIdleShareOfTheElapsedTime) {
    UtilProcessorLoad monitor({});
    const struct {
        uint64_t idle, total;
        int sample;
    } steps[] = {
        {1000, 4000, 0},   // the first sample
        {1500, 5000, 50},  // half idle
        {1500, 6000, 100}, // fully busy
        {1500, 6000, 0},   // no time passed
        {1600, 5900, 0},   // counters went back
        {1850, 6900, 75},  // a quarter idle
        {2900, 7900, 0},   // more idle than time (the I/O-wait count jumps): never below 0
        {2901, 8900, 99},  // 0.1 % idle rounds to 999 per mille: 99
    };
    for (const auto& step : steps) {
        EXPECT_EQ(monitor.SampleFrom({step.idle, step.total}), step.sample) << step.idle << "/" << step.total;
    }
}

TEST(UtilProcessorLoadTest, ControlStepMovesTheControlValueOutsideTheBand) {
    UtilProcessorLoad monitor = AtLoad(95);
    monitor.SetLastControlTime(0);
    std::vector<int> values;
    for (uint32_t now = 2001; values.size() < 3; now += 2001) {
        ASSERT_TRUE(monitor.Control(now));
        values.push_back(monitor.GetControlValue());
    }
    EXPECT_EQ(values, (std::vector<int>{93, 86, 79}));  // 15 x 50 / 100 = 7.5 -> 7 per step

    for (int i = 0; i < 6; ++i) monitor.Record(40);
    ASSERT_TRUE(monitor.Control(10 * 2001));
    EXPECT_EQ(monitor.GetControlValue(), 79 + 9);  // 30 x 30 / 100

    for (int load : {80, 70, 75}) {  // on the band's edges and inside it: no change
        for (int i = 0; i < 6; ++i) monitor.Record(load);
        ASSERT_TRUE(monitor.Control(static_cast<uint32_t>(20 * 2001 + load * 3000)));
        EXPECT_EQ(monitor.GetControlValue(), 88) << load;
    }
}

TEST(UtilProcessorLoadTest, ControlStepWaitsMoreThanAPeriodAcrossTheTickWrap) {
    UtilProcessorLoad monitor = AtLoad(100);
    monitor.SetLastControlTime(0xFFFFFF00u);
    EXPECT_FALSE(monitor.Control(0xFFFFFF00u + 2000));  // exactly one period: not yet
    EXPECT_EQ(monitor.GetControlValue(), 100);
    EXPECT_TRUE(monitor.Control(0xFFFFFF00u + 2001));  // wrapped past 0
    EXPECT_EQ(monitor.GetControlValue(), 90);
    EXPECT_FALSE(monitor.Control(0xFFFFFF00u + 2002));
}

TEST(UtilProcessorLoadTest, WorkRatiosFollowTheControlValueWithinTheirFloors) {
    UtilProcessorLoad::Settings settings;
    settings.maxLoad = 10;
    settings.minLoad = 0;
    settings.controlRate = 100;  // each step lowers the control value by the load above 10
    UtilProcessorLoad monitor(settings);
    EXPECT_EQ(monitor.GetWorkRatio(), 100);
    EXPECT_EQ(monitor.GetPriorityWorkRatio(), 100);
    const struct {
        int load;
        int controlValue, workRatio, priorityWorkRatio;
    } steps[] = {
        {100, 10, 10, 100}, {17, 3, 5, 100}, {33, -20, 5, 80}, {80, -90, 5, 10}, {100, -90, 5, 10},  // clamped
    };
    uint32_t now = 0;
    for (const auto& step : steps) {
        for (int i = 0; i < UtilProcessorLoad::kSamplesUsed; ++i) monitor.Record(step.load);
        ASSERT_TRUE(monitor.Control(now += 2001));
        EXPECT_EQ(monitor.GetControlValue(), step.controlValue) << step.load;
        EXPECT_EQ(monitor.GetWorkRatio(), step.workRatio) << step.load;
        EXPECT_EQ(monitor.GetPriorityWorkRatio(), step.priorityWorkRatio) << step.load;
    }
    UtilProcessorLoad idle = AtLoad(0);
    ASSERT_TRUE(idle.Control(5000));
    EXPECT_EQ(idle.GetControlValue(), 100);  // clamped at 100
}

}  // namespace
