/*
 * Sends GET, SET and EXECUTE requests to a RecServiceRequestMap with two sessions and checks the
 * reply words, the stored values and the channel's mode and rate. Get and Start build on Ask,
 * which puts the session number into the request header, calls Answer and hands back the command
 * word and the value. The tests advance the clock themselves, so a lapse can be checked to the
 * millisecond.
 */
#include "programs/rec/RecServiceRequestMap.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "framework/server/testing/ServerSessionTestKit.h"
#include "platform/testing/TestClock.h"

namespace {

using Params = std::vector<std::pair<std::string, UtilValue>>;

constexpr int kFirst = 391;
constexpr int kSecond = 506;

// The record requests of one recording object, asked as "control.rec" asks them, on a wall clock
// of the test's own.
class RecServiceRequestMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_map.Add(kFirst));
        ASSERT_TRUE(m_map.Add(kSecond));
    }
    // The answer's "/command" and, for a GET, its "/param/value" as text.
    std::pair<std::string, std::string> Ask(int session, const std::string& command, const Params& params,
                                            int constantRate = 0) {
        TarqMessage request = session_kit::Request("control.rec", command, params);
        request.GetValues().PutValue("/header/session", UtilValue(static_cast<long>(session)));
        const int answer = m_map.Answer(request, command, constantRate);
        const UtilValues reply = request.GetValues();
        const std::string word = reply.GetText("/command");
        // Ties the return code to the reply word in every request the tests send, so a mismatch
        // shows up whatever the test itself looks at.
        EXPECT_EQ(answer, word.rfind("OK.", 0) == 0 ? TarqMessage::RET_OK : TarqMessage::RET_ERROR) << word;
        // A text value as it stands, a number in decimal.
        if (reply.GetId("/param/value") < 0) return {word, ""};
        const std::string text = reply.GetText("/param/value");
        return {word,
                reply.GetStringPtr("/param/value") ? text : std::to_string(reply.GetLong("/param/value"))};
    }
    // A failed GET comes back as its command word, so one comparison covers values and errors
    // alike.
    std::string Get(int session, const char* name, int constantRate = 0) {
        const auto [word, value] = Ask(session, "GET", {{"name", UtilValue(name)}}, constantRate);
        return word == "OK.GET" ? value : word;
    }
    std::string Start(int session, int rate, int period) {
        return Ask(session, "EXECUTE",
                   {{"command", UtilValue("recStart")},
                    {"frameRate", UtilValue(static_cast<long>(rate))},
                    {"period", UtilValue(static_cast<long>(period))}})
            .first;
    }

    // Members are built in this order and destroyed in reverse, so the clock and the tables exist
    // for the map's whole life.
    platform::TestClock m_clock;
    session_kit::Tables m_tables;
    RecServiceRequestMap m_map;
};

TEST_F(RecServiceRequestMapTest, AFreshRequestIsOffAtOneFrameASecondForTenSeconds) {
    const std::pair<const char*, const char*> cases[] = {
        {"mode", "off"},           {"frameRate", "1"},         {"period", "10"},
        {"preRecord", "false"},    {"stopForce", "false"},     {"channelMode", "off"},
        {"channelFrameRate", "0"}, {"constRecFrameRate", "0"}, {"recording", "ERROR.GET"},
    };
    // The stored rate is 1 while channelFrameRate is 0, because a request that is off does not
    // count towards the channel.
    for (const auto& [name, value] : cases) EXPECT_EQ(Get(kFirst, name), value) << name;
    // A session without a request gets errors only.
    EXPECT_EQ(Get(777, "mode"), "ERROR.GET");
    EXPECT_EQ(Start(777, 5, 10), "ERROR.EXECUTE");
}

TEST_F(RecServiceRequestMapTest, ChangesOutsideTheirRangesAreRefusedWithWhatCameBeforeThemApplied) {
    struct Case {
        const char* command;
        Params params;
        const char* answer;
    };
    const Case cases[] = {
        {"SET", {{"frameRate", UtilValue(30L)}}, "OK.SET"},
        {"SET", {{"frameRate", UtilValue(31L)}}, "ERROR.SET"},
        {"SET", {{"frameRate", UtilValue(0L)}}, "ERROR.SET"},
        {"SET", {{"frameRate", UtilValue(-60L)}}, "OK.SET"},
        {"SET", {{"frameRate", UtilValue(-61L)}}, "ERROR.SET"},
        {"SET", {{"period", UtilValue(3600L)}}, "OK.SET"},
        {"SET", {{"period", UtilValue(3601L)}}, "ERROR.SET"},
        {"SET", {{"period", UtilValue(9L)}}, "ERROR.SET"},
        {"SET", {{"mode", UtilValue("recStart")}}, "ERROR.SET"},
        {"EXECUTE", {{"command", UtilValue("on")}}, "ERROR.EXECUTE"},
        {"SET", {{"preRecord", UtilValue("yes")}}, "ERROR.SET"},
        // The frame rate is applied before the period is refused.
        {"SET", {{"frameRate", UtilValue(7L)}, {"period", UtilValue(5L)}}, "ERROR.SET"},
    };
    // The cases run in order on one session, so each starts from what the earlier ones stored.
    for (const Case& c : cases) EXPECT_EQ(Ask(kFirst, c.command, c.params).first, c.answer) << c.command;
    EXPECT_EQ(Get(kFirst, "frameRate"), "7");
    // Set by the accepted 3600; the later 3601, 9 and 5 were refused and left it alone.
    EXPECT_EQ(Get(kFirst, "period"), "3600");
    EXPECT_EQ(Get(kFirst, "mode"), "off");
}

// A start holds for its period from the moment it was asked, to the millisecond; later reads
// find it lapsed. The channel records at the largest rate among those that are on.
TEST_F(RecServiceRequestMapTest, AStartLapsesOnceItsPeriodHasPassedAndTheChannelRateFollows) {
    ASSERT_EQ(Start(kFirst, -5, 10), "OK.EXECUTE");
    m_clock.Advance(4000);
    ASSERT_EQ(Start(kSecond, -10, 10), "OK.EXECUTE");
    // The candidates are -20, -5 and -10, and the largest wins. Counted from the first start, that
    // request lapses after 10000 ms and the second, asked 4000 ms later, after 14000 ms.
    EXPECT_EQ(Get(kFirst, "channelFrameRate", -20), "-5");
    EXPECT_EQ(Get(kFirst, "channelMode"), "on");

    // The time is now 10000 ms, equal to the first lapse time; GetMode ends a request only when
    // that time is strictly past.
    m_clock.Advance(6000);
    EXPECT_EQ(Get(kFirst, "mode"), "on") << "exactly its period after the start";
    m_clock.Advance(1);
    EXPECT_EQ(Get(kFirst, "mode"), "off");
    EXPECT_EQ(Get(kFirst, "channelFrameRate", -20), "-10");
    EXPECT_EQ(Get(kFirst, "channelFrameRate", 2), "2") << "a positive constant rate beats a negative one";

    // This makes 14001 ms, one past the second lapse, so only the constant rate is left to count.
    m_clock.Advance(4000);
    EXPECT_EQ(Get(kSecond, "mode"), "off");
    EXPECT_EQ(Get(kFirst, "channelMode"), "off");
    EXPECT_EQ(Get(kFirst, "channelFrameRate", -20), "-20");
    EXPECT_EQ(Get(kFirst, "channelMode", -20), "on") << "the constant rate records on its own";
}

}  // namespace
