#include "programs/record/RecordPeriod.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/testing/ScopedTimeZone.h"
#include "programs/record/testing/RecordTestTables.h"

namespace {

class RecordPeriodTest : public ::testing::Test {
protected:
    RecordTestTables m_tables;
};

// Instants given in UTC; the period and its names are in the zone's standard time.
struct Case {
    const char* zone;
    const char* utc;
    const char* start;
    const char* end;
    const char* path;
};

const Case kCases[] = {
    // The last period of a day lies in that day's hour 23, the next one in the next day's hour 00.
    {"Asia/Tokyo", "20240710145957300", "20240710235955000", "20240711000000000",
     "C:\\DATA\\20240710\\23\\20240710235955000.ssa"},
    {"Asia/Tokyo", "20240710150002000", "20240711000000000", "20240711000005000",
     "C:\\DATA\\20240711\\00\\20240711000000000.ssa"},
    // Summer time is not applied: 13:00:07 on the Berlin wall clock is 12:00:07 standard time.
    {"Europe/Berlin", "20240710110007300", "20240710120005000", "20240710120010000",
     "C:\\DATA\\20240710\\12\\20240710120005000.ssa"},
    {"Europe/Berlin", "20240101110005000", "20240101120005000", "20240101120010000",
     "C:\\DATA\\20240101\\12\\20240101120005000.ssa"},
    {"Europe/Berlin", "20240101110004999", "20240101120000000", "20240101120005000",
     "C:\\DATA\\20240101\\12\\20240101120000000.ssa"},
    // The hour repeated on the wall clock when summer time ends has distinct names.
    {"America/New_York", "20241103053000000", "20241103003000000", "20241103003005000",
     "C:\\DATA\\20241103\\00\\20241103003000000.ssa"},
    {"America/New_York", "20241103063000000", "20241103013000000", "20241103013005000",
     "C:\\DATA\\20241103\\01\\20241103013000000.ssa"},
    // Offsets of half and three quarters of an hour; a year's end and a leap day.
    {"America/St_Johns", "20240101032959999", "20231231235955000", "20240101000000000",
     "C:\\DATA\\20231231\\23\\20231231235955000.ssa"},
    {"America/St_Johns", "20240101033000000", "20240101000000000", "20240101000005000",
     "C:\\DATA\\20240101\\00\\20240101000000000.ssa"},
    {"Asia/Kathmandu", "20240229181502500", "20240301000000000", "20240301000005000",
     "C:\\DATA\\20240301\\00\\20240301000000000.ssa"},
    {"UTC", "20240229235959999", "20240229235955000", "20240301000000000",
     "C:\\DATA\\20240229\\23\\20240229235955000.ssa"},
};

TEST_F(RecordPeriodTest, PeriodsAndNamesFollowLocalStandardTime) {
    platform::ScopedTimeZone zone("UTC");
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.utc);
        zone.Set(c.zone);
        BaseTime t;
        ASSERT_EQ(t.SetString(c.utc, 0), 0);
        const RecordPeriod period = RecordPeriod::Of(t);
        EXPECT_EQ(period.StartText(), c.start);
        EXPECT_EQ(period.Start().GetString(1), c.start);
        EXPECT_EQ(period.End().GetString(1), c.end);
        EXPECT_EQ(period.FilePath("C:\\DATA"), c.path);
        const std::string names = period.DayFolderName().ToStdString() + "\\" +
                                  period.HourFolderName().ToStdString() + "\\" + period.FileName().ToStdString();
        EXPECT_EQ("C:\\DATA\\" + names, c.path);
        // Below a host path the tree keeps that path's separator.
        std::string host = std::string(c.path).substr(2);
        std::replace(host.begin(), host.end(), '\\', '/');
        EXPECT_EQ(period.FilePath("/DATA"), host.c_str());
        // A period is its own period.
        EXPECT_EQ(RecordPeriod::Of(period.Start()).StartText(), c.start);
    }
}

}  // namespace
