/*
 * Tests the rate table, the send filter, the blank time-out and the stored values of a session's
 * play state. Time is never waited for: the tests add milliseconds or days to a time and pass it
 * in as "now". Passed drives the filter tests by offering evenly spaced frames and returning the
 * offsets let through. Held frames are also counted through the log recorder of the fixture's
 * tables.
 */
#include "programs/play/PlaySessionInfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "programs/play/testing/PlayTestTables.h"
#include "programs/play/testing/PlayTimes.h"

namespace {

class PlaySessionInfoTest : public ::testing::Test {
protected:
    // The level is written once m_tables has made its fresh root and before a test makes an info,
    // whose logger takes the level when it is named.
    PlaySessionInfoTest() { PlayTestTables::SetLogLevel("PlaySessionInfo", 6); }

    // Offers a new frame time every stepMs for count steps from base + firstMs; the offsets (from
    // base) of the frames that pass.
    static std::vector<int> Passed(PlaySessionInfo& info, const BaseTime& base, int firstMs, int stepMs, int count) {
        std::vector<int> passed;
        for (int i = 0; i < count; ++i) {
            const int at = firstMs + i * stepMs;
            // Both times move by the same offset, so with a step above zero no two offers share a
            // frame time and the repeat check stays out of the result.
            BaseTime now(base, kHandleClone), frame = PlayTime("120000000");
            now.AddMilliSecond(at);
            frame.AddMilliSecond(at);
            if (info.CheckSend(now, frame)) passed.push_back(at);
        }
        return passed;
    }

    PlayTestTables m_tables;
};

TEST_F(PlaySessionInfoTest, SetRateGivesTheIntervalAndTheBlankTimeOut) {
    struct Case {
        int rate;
        int result;
        int interval;
        int blank;
    };
    // Order matters: the two refused rates come after -60 and so expect its 60000 and 180000.
    // Three intervals of rate 7 are 426 ms, which the minimum raises to 10000.
    const std::vector<Case> cases = {
        {30, 1, 33, 10000},  {1, 1, 1000, 10000},   {0, 1, 60000, 180000}, {-1, 1, 1000, 10000},
        {7, 1, 142, 10000},  {-5, 1, 5000, 15000},  {-60, 1, 60000, 180000},
        {31, -1, 60000, 180000}, {-61, -1, 60000, 180000},  // refused: the last rate's values stay
    };
    PlaySessionInfo info;
    EXPECT_EQ(info.GetInterval(), 0);
    EXPECT_EQ(info.GetBlankTimeout(), 10000);
    for (const Case& c : cases) {
        EXPECT_EQ(info.SetRate(c.rate), c.result) << c.rate;
        EXPECT_EQ(info.GetInterval(), c.interval) << c.rate;
        EXPECT_EQ(info.GetBlankTimeout(), c.blank) << c.rate;
    }
}

TEST_F(PlaySessionInfoTest, IntervalOneHundredLetsOneFrameInTenThrough) {
    // The first frame comes 10 ms after the info was made; the case holds when the test reads the
    // clock within 10 ms of making it (tried again after a stall).
    for (int attempt = 0; attempt < 20; ++attempt) {
        const BaseTime before;
        PlaySessionInfo info;
        const BaseTime base;
        BaseTime copy(base, kHandleClone);
        // The info's own start time lies between "before" and "base". Were it 10 ms older than
        // base, the credit would reach -100 at offset 90 and that frame would pass instead of the
        // one at 100.
        if (copy.DiffMilliSecond(before) >= 10) continue;
        info.SetRate(10);
        EXPECT_EQ(Passed(info, base, 10, 10, 50), (std::vector<int>{10, 100, 200, 300, 400, 500}));
        // Of the 50 offers 6 pass, and each of the other 44 logs one entry.
        EXPECT_EQ(PlayTestTables::CountLogged("don't send for framerate"), 44);
        return;
    }
    FAIL() << "the clock was never read within 10 ms of making the info";
}

TEST_F(PlaySessionInfoTest, AfterFiveSecondsIdleABurstOfFivePasses) {
    PlaySessionInfo info;
    info.SetRate(10);
    BaseTime base;
    base.AddMilliSecond(5000);
    // The first frame leaves the credit capped at 300. Steps of 10 ms then take it to 210, 120, 30
    // and -60, all sent. At 50 it would be -150, so that frame is held, and the next passes at
    // 100.
    EXPECT_EQ(Passed(info, base, 0, 10, 31), (std::vector<int>{0, 10, 20, 30, 40, 100, 200, 300}));
}

// After 25 days idle (past what signed 32-bit milliseconds hold) the credit is still capped at three
// intervals: a burst, then the rate.
TEST_F(PlaySessionInfoTest, AVeryLongIdleSpanStillGivesTheCappedBurst) {
    PlaySessionInfo info;
    info.SetRate(10);
    BaseTime base;
    // 25 days are 2160000000 ms, above the 32-bit limit of 2147483647.
    base.AddDay(25);
    EXPECT_EQ(Passed(info, base, 0, 10, 31), (std::vector<int>{0, 10, 20, 30, 40, 100, 200, 300}));
}

TEST_F(PlaySessionInfoTest, TheSameFrameTimeIsHeldBackForVideoAndAudio) {
    for (int kind : {PlaySessionInfo::kVideo, PlaySessionInfo::kAudio}) {
        PlaySessionInfo info;
        info.SetKind(kind);
        info.SetRate(30);
        BaseTime now;
        now.AddMilliSecond(1000);
        const BaseTime a = PlayTime("120000000"), b = PlayTime("120000010");
        EXPECT_TRUE(info.CheckSend(now, a)) << kind;
        EXPECT_FALSE(info.CheckSend(now, a)) << kind;
        now.AddMilliSecond(1000);
        EXPECT_TRUE(info.CheckSend(now, b)) << kind;
        now.AddMilliSecond(1000);
        // Time "a" passes again because the filter compares with the last examined time, here "b",
        // and keeps no longer history.
        EXPECT_TRUE(info.CheckSend(now, a)) << kind;
    }
    // One repeat per kind; the recorder counts over both infos.
    EXPECT_EQ(PlayTestTables::CountLogged("don't send because same data"), 2);
}

TEST_F(PlaySessionInfoTest, AudioIsNeverThinnedAndAnUnratedVideoPassesEveryNewFrame) {
    PlaySessionInfo audio, video;
    audio.SetKind(PlaySessionInfo::kAudio);
    audio.SetRate(1);
    const BaseTime base;
    // Rate 1 means an interval of 1000 ms, which would thin video at 1 ms steps.
    EXPECT_EQ(Passed(audio, base, 0, 1, 20).size(), 20u);
    // Without SetRate the interval is 0, so a frame costs nothing and the credit never falls below
    // zero here.
    EXPECT_EQ(Passed(video, base, 0, 1, 20).size(), 20u);
}

TEST_F(PlaySessionInfoTest, BlankIsDueOneMillisecondAfterTheTimeOut) {
    PlaySessionInfo info;
    info.SetRate(-5);  // 15000 ms
    const BaseTime sent = PlayTime("120000000");
    info.SetLastSend(sent);
    BaseTime now(sent, kHandleClone);
    now.AddMilliSecond(15000);
    // The comparison is strict: exactly 15000 ms is not yet due.
    EXPECT_FALSE(info.IsBlankDue(now));
    now.AddMilliSecond(1);
    EXPECT_TRUE(info.IsBlankDue(now));
}

TEST_F(PlaySessionInfoTest, NodeCameraAndLastFrameAreKept) {
    PlaySessionInfo info;
    BaseString text("x");
    EXPECT_EQ(info.GetCamera(text), 1);
    EXPECT_STREQ(text.GetStringPtr(), "");
    // A name that was never set also reads as "", so this flag is what tells it from an empty name
    // that was set.
    EXPECT_FALSE(info.IsCameraKnown());
    info.SetCamera(BaseString(""));
    EXPECT_TRUE(info.IsCameraKnown());
    info.SetCamera(BaseString("camera 1"));
    info.GetCamera(text);
    EXPECT_STREQ(text.GetStringPtr(), "camera 1");
    info.SetNode(BaseString("rec[0]/unit[1]/ch[0]"));
    info.GetNode(text);
    EXPECT_STREQ(text.GetStringPtr(), "rec[0]/unit[1]/ch[0]");
    info.SetLastFrame(PlayTime("120000040"));
    BaseTime frame;
    info.GetLastFrame(frame);
    EXPECT_EQ(PlayText(frame), "20261216120000040");
}

}  // namespace
