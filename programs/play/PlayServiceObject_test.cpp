#include "programs/play/PlayServiceObject.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "framework/server/testing/ServerSessionTestKit.h"
#include "platform/testing/ScopedTimeZone.h"
#include "platform/testing/TestClock.h"

namespace {

// A slot of the service-object table that the kit's test object does not take.
constexpr int kPlayIndex = 5;
constexpr const char* kBase = "20260715100000000";

using Params = std::vector<std::pair<std::string, UtilValue>>;

// One playback object in process, with no session bound and no record file to load: its play
// clock on a wall clock of the test's own, in UTC.
class PlayServiceObjectTest : public ::testing::Test {
protected:
    // The request on "control.play"; the answer's "/command" and "/param/value".
    std::pair<std::string, std::string> Ask(const std::string& command, const Params& params) {
        TarqMessage request = session_kit::Request("control.play", command, params);
        m_object.Recv(request, 0);
        const UtilValues reply = request.GetValues();
        return {reply.GetText("/command"), reply.GetText("/param/value")};
    }
    std::string Set(Params params) { return Ask("SET", params).first; }
    std::string Time() {
        const auto [command, value] = Ask("GET", {{"name", UtilValue("time")}});
        EXPECT_EQ(command, "OK.GET");
        return value;
    }
    std::string Status() { return Ask("GET", {{"name", UtilValue("status")}}).second; }

    platform::ScopedTimeZone m_zone{"UTC"};
    platform::TestClock m_clock;
    session_kit::Tables m_tables;
    BaseFactoryEntry<PlayServiceObject> m_prototype{false, 0, kPlayIndex, 0};
    TarqServiceObject m_object{7, kPlayIndex, kHandleReference};
};

// The position runs from the "SET" position by the time passed since, scaled by the speed: 1 to 8
// that many times faster, -1 to -8 slower by that divisor, 0 real time; backward it runs back.
TEST_F(PlayServiceObjectTest, ThePlayClockRunsAtItsSpeedAndDirectionFromTheSetPosition) {
    struct Case {
        int speed;
        const char* direction;
        int64_t passedMs;
        const char* position;
    };
    const Case cases[] = {
        {0, "forward", 1500, "20260715100001500"},  {1, "forward", 1500, "20260715100001500"},
        {4, "forward", 1500, "20260715100006000"},  {8, "forward", 3600000, "20260715180000000"},
        {-4, "forward", 1500, "20260715100000375"}, {-8, "forward", 7, "20260715100000000"},
        {2, "backward", 1500, "20260715095957000"}, {0, "backward", 36000001, "20260714235959999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.speed) + " " + c.direction + " " + std::to_string(c.passedMs));
        ASSERT_EQ(Set({{"command", UtilValue("play")},
                       {"time", UtilValue(kBase)},
                       {"speed", UtilValue(static_cast<long>(c.speed))},
                       {"direction", UtilValue(c.direction)}}),
                  "OK.SET");
        EXPECT_EQ(Status(), "play");
        EXPECT_EQ(Time(), kBase);
        m_clock.Advance(c.passedMs);
        EXPECT_EQ(Time(), c.position);
    }
}

// Paused, the position holds however long; "play" without a time goes on from it, and a wall
// clock set back moves the running position back with it.
TEST_F(PlayServiceObjectTest, APauseHoldsThePositionAndPlayGoesOnFromIt) {
    ASSERT_EQ(Set({{"command", UtilValue("play")}, {"time", UtilValue(kBase)}, {"speed", UtilValue(0L)}}),
              "OK.SET");
    m_clock.Advance(2000);
    ASSERT_EQ(Set({{"command", UtilValue("pause")}}), "OK.SET");
    EXPECT_EQ(Status(), "pause");
    m_clock.Advance(60000);
    EXPECT_EQ(Time(), "20260715100002000");

    ASSERT_EQ(Set({{"command", UtilValue("play")}}), "OK.SET");
    m_clock.Advance(250);
    EXPECT_EQ(Time(), "20260715100002250");
    m_clock.SetWall(m_clock.WallMilliseconds() - 1000);
    EXPECT_EQ(Time(), "20260715100001250");
}

// Before the first "play" with a time the object is idle: a "SET" that needs a position refuses.
TEST_F(PlayServiceObjectTest, AnIdleObjectRefusesWhatNeedsAPosition) {
    EXPECT_EQ(Status(), "idle");
    EXPECT_EQ(Set({{"command", UtilValue("play")}}), "ERROR.SET");
    EXPECT_EQ(Set({{"command", UtilValue("pause")}}), "ERROR.SET");
    EXPECT_EQ(Set({{"command", UtilValue("skip")}, {"period", UtilValue(5L)}}), "ERROR.SET");
    EXPECT_EQ(Set({{"command", UtilValue("play")}, {"time", UtilValue(kBase)}, {"speed", UtilValue(9L)}}),
              "ERROR.SET");
    EXPECT_EQ(Status(), "idle");
}

}  // namespace
