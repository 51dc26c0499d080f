#include "framework/server/TarqNoticeThrottle.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr uint32_t kIntervalMs = 60000;

// A notice at `held + after` ms, the throttle held at `held` (a tick that may wrap).
struct Case {
    uint32_t held;
    uint32_t after;
    bool passes;
};

TEST(TarqNoticeThrottleTest, ANoticePassesOnlyOnceMoreThanAnIntervalHasGoneBy) {
    const Case cases[] = {
        {1000, 0, false},
        {1000, kIntervalMs - 1, false},
        {1000, kIntervalMs, false},
        {1000, kIntervalMs + 1, true},
        {UINT32_MAX - 10, kIntervalMs, false},
        {UINT32_MAX - 10, kIntervalMs + 1, true},
    };
    for (const Case& c : cases) {
        TarqNoticeThrottle throttle;
        throttle.Hold(c.held);
        EXPECT_EQ(throttle.Pass(c.held + c.after, kIntervalMs), c.passes) << c.held << " + " << c.after;
    }
}

TEST(TarqNoticeThrottleTest, TheFirstNoticePassesAtOnceAndEachPassingOneStartsTheNextInterval) {
    TarqNoticeThrottle throttle;
    EXPECT_TRUE(throttle.Pass(5000, kIntervalMs));
    EXPECT_FALSE(throttle.Pass(5000 + kIntervalMs, kIntervalMs));
    // A refused notice does not move the interval on.
    EXPECT_TRUE(throttle.Pass(5000 + kIntervalMs + 1, kIntervalMs));
    EXPECT_FALSE(throttle.Pass(5000 + 2 * kIntervalMs + 1, kIntervalMs));
    EXPECT_TRUE(throttle.Pass(5000 + 2 * kIntervalMs + 2, kIntervalMs));
}

}  // namespace
