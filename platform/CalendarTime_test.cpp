/*
 * Checks the clock reading and the zone conversions against the system clock and named time zones.
 * ScopedTimeZone selects the zone for a test, and the expected values rest on the host's time zone
 * data for Tokyo and Berlin.
 */
#include "platform/CalendarTime.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/testing/ScopedTimeZone.h"

namespace platform {
namespace {

TEST(CalendarTimeTest, WallClockAgreesWithTheSystemClock) {
    const auto before = std::chrono::system_clock::now();
    // The reading is taken between two others, so it must lie within them once all three are cut
    // to milliseconds.
    const WallClockReading now = WallClockNow();
    const auto after = std::chrono::system_clock::now();
    const int64_t ms = now.seconds * 1000 + now.milliseconds;
    EXPECT_GE(ms, std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count());
    EXPECT_LE(ms, std::chrono::duration_cast<std::chrono::milliseconds>(after.time_since_epoch()).count());
    EXPECT_GE(now.milliseconds, 0);
    EXPECT_LT(now.milliseconds, 1000);
}

TEST(CalendarTimeTest, ZoneRulesFollowTz) {
    ScopedTimeZone zone("Asia/Tokyo");
    EXPECT_EQ(CurrentZoneRules().secondsWest, -32400);
    // POSIX zone names count westward, so "GMT-9" is nine hours east of UTC, the same offset as
    // Tokyo.
    zone.Set("Etc/GMT-9");
    ZoneRules fixed = CurrentZoneRules();
    EXPECT_EQ(fixed.secondsWest, -32400);
    EXPECT_FALSE(fixed.hasDaylightRules);
    zone.Set("Europe/Berlin");
    ZoneRules berlin = CurrentZoneRules();
    // The standard offset is expected in summer too, one hour east.
    EXPECT_EQ(berlin.secondsWest, -3600);
    EXPECT_TRUE(berlin.hasDaylightRules);
}

TEST(CalendarTimeTest, ConversionsRoundTripAcrossDaylightSaving) {
    ScopedTimeZone zone("Europe/Berlin");
    // 2024-07-01 12:00:00 UTC is 14:00 summer time in Berlin.
    std::tm fields{};
    ASSERT_TRUE(UtcFields(1719835200, fields));
    EXPECT_EQ(fields.tm_hour, 12);
    ASSERT_TRUE(LocalFields(1719835200, fields));
    EXPECT_EQ(fields.tm_hour, 14);
    EXPECT_EQ(fields.tm_isdst, 1);
    // LocalFields left tm_isdst at 1, so 14:00 is read as summer time, two hours ahead of UTC.
    EXPECT_EQ(SecondsFromLocalFields(fields), 1719835200);
    // The same fields read as standard time lie one hour later.
    fields.tm_isdst = 0;
    // 14:00 at one hour ahead of UTC is 13:00 UTC, not 12:00.
    EXPECT_EQ(SecondsFromLocalFields(fields), 1719835200 + 3600);
}

}  // namespace
}  // namespace platform
