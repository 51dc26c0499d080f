/*
 * Checks how the throttle turns a run of refusals into delays and log decisions, passing ticks in
 * by hand so that no test sleeps. Each test starts from its own throttle with two free refusals
 * and a delay of 100 ms doubling up to 400. Refusals count against both the name and the address,
 * so the tests vary one while holding the other.
 */
#include "programs/user/UserLoginThrottle.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr uint32_t kGuesser = 0x0a000001;
constexpr uint32_t kOther = 0x0a000002;

UserLoginThrottle Throttle() { return UserLoginThrottle({.failuresBeforeDelay = 2, .delayMs = 100, .delayMaxMs = 400}); }

TEST(UserLoginThrottleTest, RefusalsDelayDoublingToTheBoundAndAreSummedUpOncePerInterval) {
    UserLoginThrottle throttle = Throttle();
    const struct {
        uint32_t tick;
        int delayMs;
        bool logged;
        int summary;
    } steps[] = {{0, 0, true, 0},    {1, 0, true, 0},  {2, 100, false, 1}, {3, 200, false, 0},
                 {4, 400, false, 0}, {5, 400, false, 0}, {500, 400, false, 4}};
    // Order matters, as each step builds on the last: refusals three to five wait 100, 200 and
    // 400, and the sixth stays at 400. The summary at tick 500 counts 4, the refusals of ticks 3,
    // 4, 5 and its own.
    for (const auto& step : steps) {
        const UserLoginThrottle::Outcome outcome = throttle.Record("bob", kGuesser, false, step.tick);
        EXPECT_EQ(outcome.delayMs, step.delayMs) << step.tick;
        EXPECT_EQ(outcome.logRefusal, step.logged) << step.tick;
        EXPECT_EQ(outcome.summaryCount, step.summary) << step.tick;
    }
}

TEST(UserLoginThrottleTest, TheAddressDelaysEveryAnswerTheNameOnlyRefusals) {
    UserLoginThrottle throttle = Throttle();
    for (uint32_t tick = 0; tick < 3; ++tick) throttle.Record("bob", kGuesser, false, tick);
    EXPECT_EQ(throttle.Record("ann", kGuesser, true, 10).delayMs, 200) << "success from the guessing address";
    EXPECT_EQ(throttle.Record("bob", kOther, false, 11).delayMs, 200) << "refusal of the guessed name";
    EXPECT_EQ(throttle.Record("bob", kOther, true, 12).delayMs, 0) << "the name's user from elsewhere";
    // This is also the second refusal from kOther, after tick 11, so the address is still within
    // its two free ones.
    EXPECT_EQ(throttle.Record("bob", kOther, false, 13).delayMs, 0) << "a success forgets the name's refusals";
}

TEST(UserLoginThrottleTest, QuietKeysAreForgottenAndTheTablesStayBounded) {
    UserLoginThrottle throttle = Throttle();
    for (uint32_t tick = 0; tick < 4; ++tick) throttle.Record("bob", kGuesser, false, tick);
    // The last refusal was at tick 3, so the gap is two ticks more than the periods.
    const uint32_t quiet = 4 + 400 * UserLoginThrottle::kForgetPeriods + 1;
    EXPECT_EQ(throttle.Record("bob", kGuesser, false, quiet).delayMs, 0);

    // Made-up names from many addresses: the oldest keys give way, the guessed name's is kept.
    UserLoginThrottle bounded = Throttle();
    for (uint32_t tick = 0; tick < 3; ++tick) bounded.Record("first", kGuesser, false, tick);
    // Addresses start above kOther, which leaves kOther without refusals for the check below.
    for (uint32_t i = 0; i < 2 * UserLoginThrottle::kMaxEntries; ++i)
        bounded.Record("made-up-" + std::to_string(i), kOther + 1 + i, false, 10);
    EXPECT_EQ(bounded.Record("first", kOther, false, 11).delayMs, 0) << "the oldest name gave way";
}

}  // namespace
