/*
 * Checks the date conversions against fixed pairs of fields and doubles, the stored byte order
 * against a literal, and the refusal of values outside the range.
 */
#include "programs/database/TarqOleDate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// The cases cover day 0, both sides of February 1900, a leap day and the last second of a day,
// whose fraction is not exact in binary and reads back as 23:59:59 only through rounding.
TEST(TarqOleDateTest, DatesAreDaysSinceTheLastDaysOf1899) {
    const struct {
        TarqOleDate::Fields fields;
        double date;
        const char* day;
    } cases[] = {
        {{1899, 12, 30, 0, 0, 0}, 0.0, "18991230"},
        {{1900, 1, 1, 0, 0, 0}, 2.0, "19000101"},
        {{1900, 3, 1, 6, 0, 0}, 61.25, "19000301"},
        {{2000, 1, 1, 12, 0, 0}, 36526.5, "20000101"},
        {{2009, 3, 6, 0, 0, 0}, 39878.0, "20090306"},
        {{2009, 3, 20, 3, 0, 0}, 39892.125, "20090320"},
        {{2024, 2, 29, 23, 59, 59}, 45351.0 + 86399.0 / 86400.0, "20240229"},
    };
    // Each case runs in both directions, so an error shared by FromFields and ToFields cannot
    // cancel itself out.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.day);
        EXPECT_DOUBLE_EQ(TarqOleDate::FromFields(c.fields), c.date);
        const auto back = TarqOleDate::ToFields(c.date);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->year, c.fields.year);
        EXPECT_EQ(back->month, c.fields.month);
        EXPECT_EQ(back->day, c.fields.day);
        EXPECT_EQ(back->hour, c.fields.hour);
        EXPECT_EQ(back->minute, c.fields.minute);
        EXPECT_EQ(back->second, c.fields.second);
        EXPECT_EQ(TarqOleDate::DayText(c.date), c.day);
    }
}

TEST(TarqOleDateTest, TheRegistryBytesAreTheLittleEndianDouble) {
    EXPECT_EQ(TarqOleDate::ToBytes(39892.125),
              (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x84, 0x7a, 0xe3, 0x40}));
    EXPECT_EQ(TarqOleDate::FromBytes({0x00, 0x00, 0x00, 0x00, 0x84, 0x7a, 0xe3, 0x40}), 39892.125);
    // Six and nine bytes lie on either side of the one accepted length.
    EXPECT_FALSE(TarqOleDate::FromBytes({0x00, 0x00, 0x84, 0x7a, 0xe3, 0x40}));
    EXPECT_FALSE(TarqOleDate::FromBytes(std::vector<uint8_t>(9, 0)));
}

TEST(TarqOleDateTest, AValueThatIsNoDateHasNoFields) {
    // The last two values are the nearest whole days outside the range: 1 January 10000 and 31
    // December 99.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       1e300, -1e300, 2958466.0, -657435.0}) {
        EXPECT_FALSE(TarqOleDate::ToFields(bad)) << bad;
        EXPECT_EQ(TarqOleDate::DayText(bad), "") << bad;
    }
}

}  // namespace
