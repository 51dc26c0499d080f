/*
 * Checks how a schedule item reads its settings and decides from a time whether it is in schedule
 * and which state it wants. ClockedItem writes a small tree, parses itself from it and takes its
 * time from SetNow instead of the system. The fixture sets the time zone and puts a recorder in
 * the place of the file sink before a test builds its items. Each test runs once per zone.
 */
#include "programs/schedule/ScheduleServiceObject.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/base/BaseLogWriter.h"
#include "framework/base/testing/RecordingLogWriter.h"
#include "platform/testing/ScopedTimeZone.h"

namespace {

constexpr int kFileSink = 1;

// An item on a clock of the test's own, parsed from a tree the test writes.
class ClockedItem : public ScheduleServiceObject {
public:
    ClockedItem() : ScheduleServiceObject(1) {}

    // The item of these keys (a key given "" is left out).
    bool Parse(const std::map<std::string, std::string>& keys) {
        UtilValues tree(0, 0, kHandleNewValue);
        tree.PutValue("/item", UtilValue(0));
        for (const auto& [key, value] : keys) {
            if (value.empty()) continue;
            // The frame rate is a number, as in the configuration files ("type" "long").
            if (key == "framerate") tree.PutValue("/item/framerate", UtilValue(std::stoi(value)));
            else tree.PutValue(("/item/" + key).c_str(), UtilValue(value.c_str()));
        }
        // ParseItem gets only the tree, so the node to read is set first.
        m_nodeId = tree.GetId("/item");
        return ParseItem(tree);
    }
    // The clock reads this wall-clock time of the zone in force (daylight saving as the C
    // library decides for the date).
    void SetNow(int year, int month, int day, int hour, int minute, int second) {
        m_now.SetTime(year, month, day, hour, minute, second, 0, 2);
    }
    int FrameRate() const { return m_frameRate; }

protected:
    BaseTime Now() override { return BaseTime(m_now, kHandleClone); }

private:
    BaseTime m_now{0, 0, kHandleNewValue};
};

// A complete recording item. The defaults leave the term open and the repeat at every day, so that
// a test changes only the setting it is about.
std::map<std::string, std::string> Item(const std::string& start, const std::string& end,
                                        const std::string& termStart = "-", const std::string& termEnd = "-",
                                        const std::string& repeat = "all") {
    return {{"targetNode", "tarq.rec[0]/unit[1]/ch[0]"},
            {"actionType", "rec"},
            {"framerate", "5"},
            {"startTime", start},
            {"endTime", end},
            {"termStart", termStart},
            {"termEnd", termEnd},
            {"repeat", repeat}};
}

// Takes the place of the daily-file sink, so that the test reads every entry written.
class ScheduleItemTest : public ::testing::TestWithParam<const char*> {
protected:
    // The zone is initialised ahead of the body, so it is in force before a test makes a time. The
    // recorder takes the number of the sink just unregistered; it is held by pointer because a
    // plain member would register before the body could free the number.
    ScheduleItemTest() : m_zone(GetParam()) {
        BaseLogWriterFactory::Instance()->Unregister(kFileSink);
        m_recorder = std::make_unique<BaseFactoryEntry<RecordingLogWriter>>(false, 0, kFileSink, 0);
    }
    // Gives the second text of each level 1 entry and checks the number and first text they share;
    // entries of other levels are passed over.
    std::vector<std::string> FatalTexts() {
        std::vector<std::string> texts;
        for (const RecordingLogWriter::Entry& entry : RecordingLogWriter::At(kFileSink)->Entries()) {
            if (entry.level != 1) continue;
            EXPECT_EQ(entry.number2, 107);
            EXPECT_EQ(entry.text, "ScheduleServiceObject");
            texts.push_back(entry.text2);
        }
        return texts;
    }

    platform::ScopedTimeZone m_zone;
    std::unique_ptr<BaseFactoryEntry<RecordingLogWriter>> m_recorder;
};

struct Moment {
    int month, day, hour, minute, second;
};

struct WindowCase {
    const char* start;
    const char* end;
    Moment at;
    bool inside;
};

// July 2026 lies in daylight saving time where a zone has it: the hour is the wall clock's.
TEST_P(ScheduleItemTest, TheDailyWindowIsFromItsStartUpToItsEndAtMinuteResolution) {
    // The end minute is outside: 10:59:59 still counts, 11:00:00 does not. An end of "0:00" closes
    // the day at midnight, so 9:30 to 0:00 holds 23:59:59 but not 0:00:00. Other windows do not
    // wrap: 22:00 to 2:00 holds neither 23:00 nor 1:00. The last case shows that "10:05x" and
    // "10:7" are accepted, with 10:06 inside.
    const WindowCase cases[] = {
        {"10:00", "11:00", {7, 15, 10, 0, 0}, true},     {"10:00", "11:00", {7, 15, 10, 59, 59}, true},
        {"10:00", "11:00", {7, 15, 11, 0, 0}, false},    {"10:00", "11:00", {7, 15, 9, 59, 59}, false},
        {"9:30", "0:00", {7, 15, 23, 59, 59}, true},     {"9:30", "0:00", {7, 15, 9, 30, 0}, true},
        {"9:30", "0:00", {7, 15, 0, 0, 0}, false},       {"9:30", "0:00", {7, 15, 9, 29, 59}, false},
        {"22:00", "2:00", {7, 15, 23, 0, 0}, false},     {"22:00", "2:00", {7, 15, 1, 0, 0}, false},
        {"22:00", "2:00", {7, 15, 22, 0, 0}, false},     {"10:05x", "10:7", {7, 15, 10, 6, 0}, true},
    };
    for (const WindowCase& c : cases) {
        ClockedItem item;
        ASSERT_TRUE(item.Parse(Item(c.start, c.end)));
        BaseTime t(0, 0, kHandleNewValue);
        t.SetTime(2026, c.at.month, c.at.day, c.at.hour, c.at.minute, c.at.second, 0, 2);
        EXPECT_EQ(item.InSchedule(t), c.inside) << c.start << "-" << c.end << " at " << c.at.hour << ":"
                                                << c.at.minute << ":" << c.at.second;
    }
}

struct TermCase {
    const char* termStart;
    const char* termEnd;
    int month, day;
    bool inside;
};

TEST_P(ScheduleItemTest, TheTermRunsFromItsFirstToItsLastDayAndNeverWraps) {
    // The last day counts: noon on 3/31 is inside 3/1 to 3/31. A term whose end lies before its
    // start holds no tested day, not even 12/15 for 12/1 to 1/31. "-" at both ends leaves the year
    // open.
    const TermCase cases[] = {
        {"3/1", "3/31", 3, 1, true},   {"3/1", "3/31", 3, 31, true},  {"3/1", "3/31", 2, 28, false},
        {"3/1", "3/31", 4, 1, false},  {"12/1", "1/31", 12, 15, false}, {"12/1", "1/31", 1, 15, false},
        {"12/1", "1/31", 12, 1, false}, {"-", "-", 1, 1, true},        {"-", "-", 12, 31, true},
        {"-", "-", 7, 15, true},
    };
    for (const TermCase& c : cases) {
        ClockedItem item;
        // A window from 0:00 to 0:00 covers the whole day, so at noon only the term decides.
        ASSERT_TRUE(item.Parse(Item("0:00", "0:00", c.termStart, c.termEnd)));
        BaseTime t(0, 0, kHandleNewValue);
        t.SetTime(2026, c.month, c.day, 12, 0, 0, 0, 2);
        EXPECT_EQ(item.InSchedule(t), c.inside) << c.termStart << "-" << c.termEnd << " on " << c.month << "/"
                                                << c.day;
    }
}

TEST_P(ScheduleItemTest, EachRepeatWordHoldsItsDaysOfTheWeek) {
    // Days Sunday to Saturday, 12 to 18 July 2026.
    const std::map<std::string, std::string> days = {
        {"all", "1111111"}, {"mon", "0100000"},     {"tue", "0010000"},     {"wed", "0001000"},
        {"thu", "0000100"}, {"fri", "0000010"},     {"sat", "0000001"},     {"sun", "1000000"},
        {"mon-fri", "0111110"}, {"mon-sat", "0111111"}, {"sat-sun", "1000001"},
    };
    for (const auto& [word, expected] : days) {
        ClockedItem item;
        ASSERT_TRUE(item.Parse(Item("0:00", "0:00", "-", "-", word)));
        // One character per day, Sunday first: for "mon" only the 13th is in schedule, which gives
        // "0100000".
        std::string seen;
        for (int day = 12; day <= 18; ++day) {
            BaseTime t(0, 0, kHandleNewValue);
            t.SetTime(2026, 7, day, 12, 0, 0, 0, 2);
            seen += item.InSchedule(t) ? '1' : '0';
        }
        EXPECT_EQ(seen, expected) << word;
    }
}

TEST_P(ScheduleItemTest, TheDesiredStateLooksTenSecondsAhead) {
    // The state depends on the clock's time and on the time ten seconds later. At 9:59:49 the
    // later one is 9:59:59, still before the start, so idle; at 9:59:50 it is 10:00:00, so active
    // stand-by. At 10:59:50 it reaches 11:00:00, the end, so idle stand-by.
    struct {
        Moment at;
        int state;
    } const cases[] = {
        {{7, 15, 9, 59, 49}, ScheduleServiceObject::SCESVC_STATE_IDLE},
        {{7, 15, 9, 59, 50}, ScheduleServiceObject::SCESVC_STATE_ACTIVE_STAND_BY},
        {{7, 15, 10, 30, 0}, ScheduleServiceObject::SCESVC_STATE_ACTIVE},
        {{7, 15, 10, 59, 49}, ScheduleServiceObject::SCESVC_STATE_ACTIVE},
        {{7, 15, 10, 59, 50}, ScheduleServiceObject::SCESVC_STATE_IDLE_STAND_BY},
        {{7, 15, 11, 0, 0}, ScheduleServiceObject::SCESVC_STATE_IDLE},
    };
    ClockedItem item;
    ASSERT_TRUE(item.Parse(Item("10:00", "11:00")));
    for (const auto& c : cases) {
        item.SetNow(2026, c.at.month, c.at.day, c.at.hour, c.at.minute, c.at.second);
        EXPECT_EQ(item.GetDesiredState(), c.state) << c.at.hour << ":" << c.at.minute << ":" << c.at.second;
    }
}

TEST_P(ScheduleItemTest, AnIncompleteItemLogsItsOneFatalLineAndAlarmStopLogsNone) {
    // A null fatal marks an item that is refused without a fatal entry.
    const struct {
        const char* key;
        const char* value;
        const char* fatal;
    } cases[] = {
        {"targetNode", "", "no control node"}, {"actionType", "", "no actionType"},
        {"startTime", "", "no startTime"},     {"endTime", "", "no endTime"},
        {"termStart", "", "no termStart"},     {"termEnd", "", "no termEnd"},
        {"repeat", "", "no repeat param"},     {"repeat", "weekdays", "illegal repeat param"},
        {"actionType", "alarm-stop", nullptr},
    };
    for (const auto& c : cases) {
        // Entries of the case before would otherwise be counted again.
        RecordingLogWriter::At(kFileSink)->Clear();
        std::map<std::string, std::string> keys = Item("10:00", "11:00");
        keys[c.key] = c.value;
        ClockedItem item;
        EXPECT_FALSE(item.Parse(keys)) << c.key << "=" << c.value;
        EXPECT_EQ(FatalTexts(), c.fatal ? std::vector<std::string>{c.fatal} : std::vector<std::string>{})
            << c.key << "=" << c.value;
    }
    // No Clear here: the last case of the table leaves no fatal entry behind, and a case added
    // after it that logs one would break the final check.
    ClockedItem complete;
    EXPECT_TRUE(complete.Parse(Item("10:00", "11:00")));
    EXPECT_EQ(complete.FrameRate(), 5);
    EXPECT_TRUE(FatalTexts().empty());
}

TEST_P(ScheduleItemTest, OnlyARecordingItemReadsItsFrameRateAndWithoutOneRecordsAtOne) {
    std::map<std::string, std::string> keys = Item("10:00", "11:00");
    keys["framerate"] = "";
    ClockedItem withoutRate;
    ASSERT_TRUE(withoutRate.Parse(keys));
    EXPECT_EQ(withoutRate.FrameRate(), 1);

    // Here the tree does hold a rate of 5, yet an item that does not record keeps 1.
    keys = Item("10:00", "11:00");
    keys["actionType"] = "watch";
    ClockedItem otherAction;
    ASSERT_TRUE(otherAction.Parse(keys));
    EXPECT_EQ(otherAction.FrameRate(), 1);
}

// UTC has no daylight saving and Berlin has, so the July cases run with and without the shifted
// hour.
INSTANTIATE_TEST_SUITE_P(Zones, ScheduleItemTest, ::testing::Values("UTC", "Europe/Berlin"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, which rules out the slash of "Europe/Berlin". A third zone
                             // needs a name of its own here, since duplicates are refused.
                             return std::string(info.param) == "UTC" ? std::string("Utc") : std::string("Berlin");
                         });

}  // namespace
