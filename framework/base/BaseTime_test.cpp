/*
 * Checks BaseTime against two independent references: the C library's time functions and the civil
 * calendar of <chrono>. A 17-digit text goes in through SetString with a type number, and the
 * resulting second count, fields and texts are compared with values the helpers compute from the
 * same digits. Type 0 reads the digits as UTC, 1 as the zone's standard time all year, 2 as local
 * time with daylight saving chosen by date, and 3 as summer time. The fixture's tables exist for
 * the length of one test, and tests whose results depend on the zone set it first through
 * ScopedTimeZone.
 */
#include "framework/base/BaseTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "framework/base/BaseTimeWin.h"
#include "framework/base/testing/BaseTestTables.h"
#include "platform/testing/ScopedTimeZone.h"

namespace {

using namespace std::chrono;

// Seconds since 1970 of a UTC calendar time, computed with <chrono>'s civil calendar.
sys_days CivilDay(int y, int mo, int d) {
    return sys_days(year{y} / month{static_cast<unsigned>(mo)} / day{static_cast<unsigned>(d)});
}

// The day count is widened to 64 bits before it is multiplied by 86400, so dates past January 2038
// do not overflow an int.
int64_t CivilSeconds(int y, int mo, int d, int h, int mi, int s) {
    return int64_t{CivilDay(y, mo, d).time_since_epoch().count()} * 86400 + h * 3600 + mi * 60 + s;
}

struct Fields {
    int y, mo, d, h, mi, s, ms;
};

// The field widths cut the digits without separators: "20061231235959123" gives 2006, 12, 31, 23,
// 59, 59 and 123. Fields that sscanf does not reach stay 0 because f is zero-initialised.
Fields Parse(const std::string& text) {
    Fields f{};
    std::sscanf(text.c_str(), "%4d%2d%2d%2d%2d%2d%3d", &f.y, &f.mo, &f.d, &f.h, &f.mi, &f.s, &f.ms);
    return f;
}

// The 17-digit text of a broken-down time from the C library.
std::string Text(const std::tm& t, int ms) {
    // Seven ints of at most 11 characters each and the terminator need 78 bytes, so even absurd
    // field values fit.
    char text[96];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ms);
    return text;
}

std::string UtcText(int64_t seconds, int ms) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm fields{};
    gmtime_r(&t, &fields);
    return Text(fields, ms);
}

// The answer depends on the process's current time zone, so a caller sets the zone before
// computing an expectation with it.
std::string LocalText(int64_t seconds, int ms) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm fields{};
    localtime_r(&t, &fields);
    return Text(fields, ms);
}

int64_t CMktime(const Fields& f, int isdst) {
    std::tm t{};
    t.tm_year = f.y - 1900;
    t.tm_mon = f.mo - 1;
    t.tm_mday = f.d;
    t.tm_hour = f.h;
    t.tm_min = f.mi;
    t.tm_sec = f.s;
    // -1 lets the C library decide from the date whether daylight saving applies; 1 states that
    // the fields are summer time, even in winter.
    t.tm_isdst = isdst;
    return std::mktime(&t);
}

class BaseTimeTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the entry for BaseTimeWin lives
    // strictly inside the lifetime of the tables above it.
    BaseTestTables m_tables;
    BaseTimeFactory m_timeTable{1};
    BaseFactoryEntry<BaseTimeWin> m_timeEntry{false, 0, 0, 0};

    static BaseTime At(const char* text, int type) {
        BaseTime t;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. After a refused text the test therefore goes on with the stamp as it
        // was constructed.
        EXPECT_EQ(t.SetString(text, type), 0) << text;
        return t;
    }
};

// One zone east of UTC and one west of it, both with daylight saving, and one without it in the
// tested years, so sign errors and wrongly applied summer hours both show up.
const char* const kZones[] = {"Europe/Berlin", "America/New_York", "Asia/Tokyo"};
const char* const kTexts[] = {
    "20061231235959123",  // the last moment of a year
    "20070101000000000",
    "20240229120000500",  // 29 February
    "20240331023000000",  // Berlin: in the hour skipped by daylight saving
    "20241027023000000",  // Berlin: in the hour repeated when it ends
    "20240710083015250",  // summer everywhere in the north
    "19991231235959999",
};

TEST_F(BaseTimeTest, TextFormsAndConversionsAgreeWithTheCLibraryInEveryZone) {
    for (const char* zoneName : kZones) {
        platform::ScopedTimeZone zone(zoneName);
        // Read only after the zone is set, since the C library's global follows the zone. Berlin
        // gives -3600, New York 18000 and Tokyo -32400, hence the expected GetTimeZone values of
        // -60, 300 and -540 minutes.
        const long west = timezone;  // the C library's standard offset, seconds west of UTC
        for (const char* text : kTexts) {
            SCOPED_TRACE(std::string(zoneName) + " " + text);
            const Fields f = Parse(text);
            const int64_t civil = CivilSeconds(f.y, f.mo, f.d, f.h, f.mi, f.s);

            BaseTime utc = At(text, 0);
            EXPECT_EQ(utc.GetTime(), civil);
            EXPECT_EQ(utc.GetString(0), text);
            EXPECT_EQ(utc.GetString(2), LocalText(civil, f.ms).c_str());
            EXPECT_EQ(utc.GetTimeZone(), west / 60);

            BaseTime standard = At(text, 1);
            // Standard time is UTC minus west, so west is added to get back to UTC. In Berlin
            // 08:30:15 on 10 July becomes 07:30:15 UTC, not 06:30:15, because type 1 ignores
            // summer time.
            EXPECT_EQ(standard.GetTime(), civil + west);
            EXPECT_EQ(standard.GetString(1), text);
            EXPECT_EQ(standard.GetString(0), UtcText(civil + west, f.ms).c_str());
            EXPECT_EQ(standard.GetYear(), f.y);
            EXPECT_EQ(standard.GetMonth(), f.mo);
            EXPECT_EQ(standard.GetDay(), f.d);
            EXPECT_EQ(standard.GetHour(), f.h);
            EXPECT_EQ(standard.GetMinute(), f.mi);
            EXPECT_EQ(standard.GetSecond(), f.s);
            EXPECT_EQ(standard.GetMilliSecond(), f.ms);
            // Both sides count from Sunday as 0 to Saturday as 6.
            EXPECT_EQ(standard.GetDayOfWeek(),
                      static_cast<int>(weekday(CivilDay(f.y, f.mo, f.d)).c_encoding()));

            BaseTime local = At(text, 2);
            EXPECT_EQ(local.GetTime(), CMktime(f, -1));
            // The input text is not expected back here: 02:30 on 31 March 2024 does not exist in
            // Berlin, so the conversion has to move it to another hour.
            EXPECT_EQ(local.GetString(2), LocalText(CMktime(f, -1), f.ms).c_str());

            BaseTime summer = At(text, 3);
            EXPECT_EQ(summer.GetTime(), CMktime(f, 1));
            // Mode 3 adds the summer hour whatever the date, provided the zone has one. For
            // Berlin, 23:59:59 on 31 December read as summer time is 21:59:59 UTC, and one hour of
            // offset plus one summer hour give 23:59:59 again.
            const int64_t shown = summer.GetTime() - west + (daylight ? 3600 : 0);
            EXPECT_EQ(summer.GetString(3), UtcText(shown, f.ms).c_str());
        }
    }
}

TEST_F(BaseTimeTest, ArithmeticCrossesYearsAndLeapDays) {
    struct Case {
        const char* from;
        // The lambdas in the table capture nothing, which is what lets them convert to this plain
        // function pointer.
        void (*add)(BaseTime&);
        const char* to;
    };
    // 2024 has 366 days, so that many days of seconds reach 1 January 2025. Going back 30 times
    // 365 days from 2024 crosses seven leap days and so ends on 8 January 1994 instead of 1
    // January.
    const Case cases[] = {
        {"20061231235959999", [](BaseTime& t) { t.AddMilliSecond(1); }, "20070101000000000"},
        {"20070101000000000", [](BaseTime& t) { t.AddMilliSecond(-1); }, "20061231235959999"},
        {"20240228120000000", [](BaseTime& t) { t.AddDay(1); }, "20240229120000000"},
        {"20240229120000000", [](BaseTime& t) { t.AddDay(1); }, "20240301120000000"},
        {"20230228120000000", [](BaseTime& t) { t.AddDay(1); }, "20230301120000000"},
        {"20240301003000000", [](BaseTime& t) { t.AddHour(-1); }, "20240229233000000"},
        {"20241231235900000", [](BaseTime& t) { t.AddMinute(2); }, "20250101000100000"},
        {"20240101000000000", [](BaseTime& t) { t.AddSecond(366 * 86400); }, "20250101000000000"},
        {"20240101000000600", [](BaseTime& t) { t.AddMilliSecond(1500); }, "20240101000002100"},
        {"20240101000000000", [](BaseTime& t) { t.AddMilliSecond(-1500); }, "20231231235958500"},
        {"20240101000000000", [](BaseTime& t) { t.AddDay(-365 * 30); }, "19940108000000000"},
    };
    for (const char* zoneName : kZones) {
        platform::ScopedTimeZone zone(zoneName);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(zoneName) + " " + c.from);
            // Type 1 has no skipped or repeated hours, so each day is 86400 seconds long and the
            // same expected texts hold in all three zones.
            BaseTime t = At(c.from, 1);
            const int64_t before = t.GetTime();
            c.add(t);
            EXPECT_EQ(t.GetString(1), c.to);
            // The local daylight-saving reading follows the C library for the new moment.
            EXPECT_EQ(t.GetString(2), LocalText(t.GetTime(), t.GetMilliSecond()).c_str());
            const BaseTime target = At(c.to, 1);
            EXPECT_EQ(t.Compare(target), 0);
            const int64_t diff =
                (target.GetTime() - before) * 1000 + target.GetMilliSecond() - Parse(c.from).ms;
            // The leap-year and 30-year cases exceed the int range of about 24.8 days in
            // milliseconds, so the expected value is computed in 64 bits and then clamped.
            EXPECT_EQ(t.DiffMilliSecond(At(c.from, 1)),
                      static_cast<int>(std::clamp<int64_t>(diff, INT_MIN, INT_MAX)));
        }
    }
}

TEST_F(BaseTimeTest, MillisecondEdgesAndRefusedTexts) {
    BaseTime t = At("20060101000000000", 1);
    const int64_t seconds = t.GetTime();
    // Taking 1 from millisecond 0 borrows a whole second: 0 becomes 999 and the second count drops
    // by one.
    EXPECT_EQ(t.AddMilliSecond(-1), 0);
    EXPECT_EQ(t.GetMilliSecond(), 999);
    EXPECT_EQ(t.GetTime(), seconds - 1);

    // A stored millisecond value of 1000 or more prints as 999; AddMilliSecond carries it
    // and fails only when it is still above 1000.
    ASSERT_EQ(t.SetTime(2006, 1, 1, 0, 0, 0, 1234, 1), 0);
    EXPECT_EQ(t.GetMilliSecond(), 1234);
    EXPECT_EQ(t.GetString(1), "20060101000000999");
    EXPECT_EQ(t.AddMilliSecond(0), 0);
    EXPECT_EQ(t.GetString(1), "20060101000001234");
    ASSERT_EQ(t.SetTime(2006, 1, 1, 0, 0, 0, 2500, 1), 0);
    // Only one second is carried per call: 2500 becomes 1500, which is still too large. The answer
    // is 1, yet the reduced value is kept.
    EXPECT_EQ(t.AddMilliSecond(0), 1);
    EXPECT_EQ(t.GetMilliSecond(), 1500);

    // Out-of-range fields are normalised: month 13 is January of the next year.
    ASSERT_EQ(t.SetTime(2006, 13, 0, 0, 0, 0, 0, 1), 0);
    EXPECT_EQ(t.GetString(1), "20061231000000000");

    BaseTime kept = At("20061231235959123", 1);
    // Texts of 16, 18 and 0 characters are refused, and a refusal must leave the earlier value
    // untouched.
    for (const char* text : {"2006123123595912", "200612312359591234", ""}) {
        EXPECT_EQ(kept.SetString(text, 1), 1) << text;
        EXPECT_EQ(kept.GetString(1), "20061231235959123");
    }
    // Pieces are read with atol: " 7" is 7, a piece without digits 0, "-1" minus one (and
    // minute -1 of hour 0 is 23:59 of the day before).
    EXPECT_EQ(kept.SetString("2006 1 7x9-100000", 0), 0);
    EXPECT_EQ(kept.GetString(0), "20060106235900000");
}

TEST_F(BaseTimeTest, DifferencesComparisonsAndCopies) {
    BaseTime a = At("20061231235958000", 1);
    BaseTime b = At("20061231235959123", 1);
    EXPECT_EQ(b.DiffMilliSecond(a), 1123);
    EXPECT_EQ(a.DiffMilliSecond(b), -1123);
    BaseTime later = At("20061231235959124", 1);
    // The two stamps differ by a single millisecond, so Compare has to look beyond the whole
    // seconds.
    EXPECT_EQ(b.Compare(later), -1);
    EXPECT_EQ(later.Compare(b), 1);
    EXPECT_TRUE(b.IsLess(later));
    EXPECT_TRUE(later.IsGreater(b));

    BaseTime copy(b);  // a value handle's copy clones the body
    EXPECT_EQ(copy.Compare(b), 0);
    EXPECT_TRUE(copy.IsEqual(b));
    EXPECT_TRUE(copy.IsLessEqual(b));
    EXPECT_TRUE(copy.IsGreaterEqual(b));
    EXPECT_FALSE(copy.IsLess(b));
    EXPECT_FALSE(copy.IsGreater(b));
    EXPECT_EQ(copy.GetTimeZone(), b.GetTimeZone());
    copy.AddSecond(1);
    EXPECT_EQ(b.GetString(1), "20061231235959123");  // the source is untouched

    BaseTime assigned;
    assigned = a;
    EXPECT_EQ(assigned.GetString(1), "20061231235958000");

    // Differences beyond the int range saturate instead of wrapping.
    BaseTime far = At("20070301000000000", 1);
    EXPECT_EQ(far.DiffMilliSecond(a), INT_MAX);
    EXPECT_EQ(a.DiffMilliSecond(far), INT_MIN);
    // Exactly 24 days are 2,073,600,000 milliseconds, still below INT_MAX at 2,147,483,647, so
    // this difference must come back exact.
    BaseTime weeks = At("20070124235958000", 1);
    EXPECT_EQ(weeks.DiffMilliSecond(a), 24 * 86400 * 1000);
}

TEST_F(BaseTimeTest, ANewStampHoldsTheCurrentWallClockTime) {
    platform::ScopedTimeZone zone("Asia/Tokyo");
    // Cut to milliseconds like the stamp itself; with its finer digits kept, this bound could lie
    // above a stamp taken in the same millisecond.
    const auto before = time_point_cast<milliseconds>(system_clock::now());
    BaseTime now;
    BaseTime ahead(1500);
    const auto after = time_point_cast<milliseconds>(system_clock::now());
    const int64_t ms = now.GetTime() * 1000 + now.GetMilliSecond();
    EXPECT_GE(ms, before.time_since_epoch().count());
    EXPECT_LE(ms, after.time_since_epoch().count());
    EXPECT_EQ(now.GetTimeZone(), -540);
    // Tokyo has no daylight saving: mode 1 is the wall clock.
    EXPECT_EQ(now.GetString(1), LocalText(now.GetTime(), now.GetMilliSecond()).c_str());
    // `ahead` is made after `now`, so the difference is at least the 1500 asked for, plus at most
    // the time between the two clock readings.
    const int ahead_ms = ahead.DiffMilliSecond(now);
    EXPECT_GE(ahead_ms, 1500);
    EXPECT_LE(ahead_ms, 1500 + (after - before).count());
    EXPECT_EQ(BaseTimeWin(0).GetType(), 4);
    EXPECT_EQ(BaseTimeWin(1).GetType(), 5);
}

TEST_F(BaseTimeTest, DaylightStateAroundTheChanges) {
    struct Case {
        const char* zone;
        const char* utc;
        int state;
    };
    // Berlin changes at 01:00 UTC and New York at 06:00 UTC on these days. The stamps half an hour
    // before and after show the same wall-clock time, and only the states 2 and -2 tell them
    // apart.
    const Case cases[] = {
        {"Europe/Berlin", "20240115120000000", 0},     {"Europe/Berlin", "20240701120000000", 1},
        {"Europe/Berlin", "20241027003000000", 2},   // 02:30 summer time, the last hour of it
        {"Europe/Berlin", "20241027013000000", -2},  // 02:30 standard time, an hour after the change
        {"Europe/Berlin", "20241027023000000", 0},     {"America/New_York", "20241103053000000", 2},
        {"America/New_York", "20241103063000000", -2}, {"Asia/Tokyo", "20240701120000000", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.utc);
        platform::ScopedTimeZone zone(c.zone);
        EXPECT_EQ(At(c.utc, 0).GetDaylightState(), c.state);
    }
    platform::ScopedTimeZone zone("Europe/Berlin");
    BaseTime t;
    // Type 2 whose hour did not survive the conversion (25 o'clock is 1 o'clock next day).
    ASSERT_EQ(t.SetTime(2024, 1, 15, 25, 0, 0, 0, 2), 0);
    EXPECT_EQ(t.GetDaylightState(), -1);
    ASSERT_EQ(t.SetTime(2024, 1, 15, 12, 0, 0, 0, 2), 0);
    EXPECT_EQ(t.GetDaylightState(), 0);
    // Tokyo has no summer time, so even a stamp set with type 3 in July must report state 0.
    zone.Set("Asia/Tokyo");
    ASSERT_EQ(t.SetTime(2024, 7, 1, 12, 0, 0, 0, 3), 0);
    EXPECT_EQ(t.GetDaylightState(), 0);
}

TEST_F(BaseTimeTest, AHandleWithoutBodyAnswersDefaults) {
    BaseTime none(0, 0, kHandleNull);
    EXPECT_EQ(none.GetYear(), 1);
    EXPECT_EQ(none.GetMilliSecond(), 1);
    EXPECT_EQ(none.GetTime(), -1);
    EXPECT_EQ(none.GetTimeZone(), 0);
    EXPECT_EQ(none.GetString(1), "");
    EXPECT_EQ(none.SetCurrentTime(), 1);
    EXPECT_EQ(none.AddDay(1), 1);
    // Without a body a handle is not even equal to itself, and this -1 looks the same as a genuine
    // "earlier" answer.
    EXPECT_EQ(none.Compare(none), -1);
    EXPECT_FALSE(none.IsEqual(none));
    EXPECT_EQ(none.DiffMilliSecond(none), 1);
}

TEST_F(BaseTimeTest, ASharedStampMayBeReadWhileAnotherThreadSetsIt) {
    BaseTime shared;
    BaseTime reader(shared, kHandleReference);  // a reference handle: both share one body
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            shared.SetString("20240229120000500", 1);
            shared.AddMilliSecond(700);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const int year = reader.GetYear();
        // Holds however the threads interleave: the reader meets either the construction time or
        // the 2024 date the writer sets.
        EXPECT_GE(year, 2024);
        // The results are dropped on purpose; these calls are here to overlap with the writer.
        reader.GetString(1);
        reader.GetDaylightState();
    }
    // The writer uses `shared` by reference and must end before it is destroyed. Its last round
    // leaves 500 + 700 = 1200 ms, which is one second and 200 ms.
    writer.join();
    EXPECT_EQ(reader.GetString(1), "20240229120001200");
}

}  // namespace
