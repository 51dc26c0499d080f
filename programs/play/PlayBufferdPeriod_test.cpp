#include "programs/play/PlayBufferdPeriod.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "programs/play/testing/PlayTestTables.h"
#include "programs/play/testing/PlayTimes.h"

namespace {

class PlayBufferdPeriodTest : public ::testing::Test {
protected:
    PlayBufferdPeriodTest() {
        PlayTestTables::SetLogLevel("PlayBufferdPeriod", 6);
        m_period = std::make_unique<PlayBufferdPeriod>();
        m_period->SetSpan(9000);
    }

    // Whether the span is exactly [start, end): start and end - 1 ms inside, the neighbours outside.
    ::testing::AssertionResult SpanIs(const char* start, const char* end) {
        BaseTime before = PlayTime(start), last = PlayTime(end);
        before.AddMilliSecond(-1);
        last.AddMilliSecond(-1);
        const int got[4] = {m_period->Check(before), m_period->Check(PlayTime(start)), m_period->Check(last),
                            m_period->Check(PlayTime(end))};
        if (got[0] == 3 && got[1] == 2 && got[2] == 2 && got[3] == 3) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "not [" << start << ", " << end << "): " << got[0] << got[1]
                                             << got[2] << got[3];
    }

    PlayTestTables m_tables;
    std::unique_ptr<PlayBufferdPeriod> m_period;
};

TEST_F(PlayBufferdPeriodTest, ANewSpanHoldsNoTimeOfARecording) {
    for (const char* t : {"20000101000000000", "20261216120000000", "20991231235959999"})
        EXPECT_EQ(m_period->Check(PlayTime(t)), 3) << t;
}

// Files are expanded in turn; after each step the span is as the row says.
TEST_F(PlayBufferdPeriodTest, FilesJoinTheSpanOrReplaceItWhenApart) {
    struct Step {
        const char* fileStart;
        const char* fileEnd;
        const char* start;
        const char* end;
    };
    const std::vector<Step> steps = {
        {"120005000", "120010000", "120005000", "120010000"},  // an empty span becomes the file's
        {"120010000", "120015000", "120005000", "120015000"},  // a file that follows joins
        {"120000000", "120005000", "120000000", "120015000"},  // a file that precedes joins
        {"120005000", "120010000", "120000000", "120015000"},  // a file inside changes nothing
        {"121000000", "121005000", "121000000", "121005000"},  // a jump forward
        {"120000000", "120005000", "120000000", "120005000"},  // a jump backward with a gap
    };
    for (const Step& s : steps) {
        EXPECT_EQ(m_period->expand(PlayTime(s.fileStart), PlayTime(s.fileEnd)), 1);
        EXPECT_TRUE(SpanIs(s.start, s.end)) << "after the file " << s.fileStart;
    }
}

// The gap between a file before the span and the span was never loaded: the span is the file's.
TEST_F(PlayBufferdPeriodTest, AFileBeforeTheSpanWithAGapLeavesTheGapOutside) {
    m_period->expand(PlayTime("120000000"), PlayTime("120005000"));
    m_period->expand(PlayTime("120005000"), PlayTime("120010000"));
    m_period->expand(PlayTime("120010000"), PlayTime("120015000"));
    m_period->expand(PlayTime("115000000"), PlayTime("115005000"));
    EXPECT_TRUE(SpanIs("115000000", "115005000"));
    EXPECT_EQ(m_period->Check(PlayTime("120000000")), 3);
}

TEST_F(PlayBufferdPeriodTest, ReduceCutsTheSpanToTheWindowAroundThePosition) {
    m_period->expand(PlayTime("120000000"), PlayTime("120015000"));
    m_period->reduce(PlayTime("120020000"));
    EXPECT_TRUE(SpanIs("120011000", "120015000"));
    m_period->reduce(PlayTime("120030000"));  // window [12:00:21, 12:00:39] misses it
    for (const char* t : {"120011000", "120014999", "120021000", "120030000"})
        EXPECT_EQ(m_period->Check(PlayTime(t)), 3) << t;
    // An emptied span takes the next file as its own.
    m_period->expand(PlayTime("120030000"), PlayTime("120035000"));
    EXPECT_TRUE(SpanIs("120030000", "120035000"));
    m_period->reduce(PlayTime("120025000"));
    EXPECT_TRUE(SpanIs("120030000", "120034000"));
}

TEST_F(PlayBufferdPeriodTest, ReduceAtTheSamePositionRunsAndLogsOnce) {
    m_period->expand(PlayTime("120000000"), PlayTime("120015000"));
    m_period->reduce(PlayTime("120020000"));
    m_period->expand(PlayTime("120005000"), PlayTime("120030000"));
    m_period->reduce(PlayTime("120020000"));  // the same position: the widened span stays
    EXPECT_TRUE(SpanIs("120005000", "120030000"));
    EXPECT_EQ(PlayTestTables::CountLogged("PlayBufferdPeriod reduce ", "start:20261216120011000  end:"), 1);
    EXPECT_EQ(PlayTestTables::CountLogged("PlayBufferdPeriod reduce "), 1);
    EXPECT_EQ(PlayTestTables::CountLogged("PlayBufferdPeriod expand "), 2);
}

}  // namespace
