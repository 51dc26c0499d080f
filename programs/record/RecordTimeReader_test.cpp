#include "programs/record/RecordTimeReader.h"

#include <gtest/gtest.h>

#include "platform/testing/ScopedTimeZone.h"
#include "programs/record/testing/RecordTestTables.h"

namespace {

class RecordTimeReaderTest : public ::testing::Test {
protected:
    RecordTestTables m_tables;
};

// A run of times as an index or a stream carries them: same second, the next, back again, across
// midnight and the year, a month mktime normalises, and texts SetString refuses or reads in part.
const char* const kRun[] = {
    "20240710235959000", "20240710235959040", "20240710235959999", "20240710235959007",
    "20240711000000000", "20240711000000500", "20240710235959100", "20241231235959960",
    "20250101000000010", "20241301120000000", "20240710120000",   "202407101200000001",
    "2024071012000a040", "20240710120000040", "",                 "20240710120000080",
};

TEST_F(RecordTimeReaderTest, ReadsEveryTimeAsSetStringInEachZone) {
    for (const char* zone : {"Asia/Tokyo", "Europe/Berlin", "America/New_York", "UTC"}) {
        platform::ScopedTimeZone scoped(zone);
        RecordTimeReader reader;
        for (const char* text : kRun) {
            SCOPED_TRACE(std::string(zone) + " " + text);
            BaseTime expected;
            const int expectedResult = expected.SetString(BaseString(text), 1);
            const BaseTime before;
            ASSERT_EQ(reader.Read(BaseString(text)), expectedResult);
            const BaseTime& got = reader.Time();
            if (expectedResult != 0) {  // the clock's time, as a refused SetString leaves it
                EXPECT_GE(got.GetTime(), before.GetTime());
                continue;
            }
            EXPECT_EQ(got.GetTime(), expected.GetTime());
            EXPECT_EQ(got.GetMilliSecond(), expected.GetMilliSecond());
            EXPECT_EQ(got.GetTimeZone(), expected.GetTimeZone());
            EXPECT_EQ(BaseTime(got).GetString(1).ToStdString(), expected.GetString(1).ToStdString());
        }
    }
}

}  // namespace
