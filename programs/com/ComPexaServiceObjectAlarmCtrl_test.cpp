// "control.event" in process: the alarm input's set-up given to the connection owner's double,
// the periodic request, the answers and the reports' fan-out.
#include "programs/com/ComPexaServiceObjectAlarmCtrl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "programs/com/testing/ComPexaObjectFixture.h"

namespace {

using Strings = std::vector<std::string>;

constexpr const char* kService = "tarq.com.kq-r7";
constexpr const char* kClass = "ComPexaServiceObjectAlarmCtrl";
constexpr int kUnit = 3;

std::string Input(const std::string& unitId, const std::string& trigger) {
    return "<unitList><unit>" + unitId + "<alarmChList><ch><id type=\"long\" value=\"2\"/><trigger value=\"" +
           trigger + "\"/><minInterval type=\"long\" value=\"1500\"/></ch></alarmChList></unit></unitList>";
}
const std::string kUnitId = "<id type=\"long\" value=\"3\"/>";

class AlarmCtrlObjectTest : public ComPexaObjectFixture<ComPexaServiceObjectAlarmCtrl> {
protected:
    AlarmCtrlObjectTest() : ComPexaObjectFixture(kUnit) {}
    void Make(const std::string& unitId, const std::string& trigger) {
        ComPexaObjectFixture::Make(kService, Input(unitId, trigger), "/unitList/unit/alarmChList/ch");
    }
};

// The input's trigger ("motion" read as "on") and minimum interval reach the unit's record; the
// object asks the alarm-port session again every 10000 ms.
TEST_F(AlarmCtrlObjectTest, TheSetUpGivesTheInputToTheOwnerAndTheThreadAsksEveryTenSeconds) {
    const std::pair<const char*, const char*> triggers[] = {{"motion", "on"}, {"off", "off"}, {"on", "on"}};
    for (const auto& [configured, given] : triggers) {
        Make(kUnitId, configured);
        EXPECT_EQ(m_owner->UnitAt(0)->GetAlarmTrigger(2), given) << configured;
        EXPECT_EQ(m_owner->UnitAt(0)->GetAlarmMinInterval(2), 1500);
    }
    EXPECT_TRUE(Thread(kClass, 0).running);
    EXPECT_EQ(Thread(kClass, 0).period, 10000);
    EXPECT_TRUE(m_object.ThreadCall(0));
    EXPECT_EQ(m_owner->Take(), Strings{"SendAlarmHttp(3)"});
}

// A unit node without "id" gives unit id -1, whose request reaches no unit.
TEST_F(AlarmCtrlObjectTest, AUnitWithoutIdAsksForUnitMinusOne) {
    Make("", "on");
    EXPECT_TRUE(m_object.ThreadCall(0));
    EXPECT_EQ(m_owner->Take(), Strings{"SendAlarmHttp(-1)"});
}

// START and STOP are answered; GET and any other command get no command of their own (the
// session then sends "ERROR." + the command). Each report reaches every bound session; other
// message types do not. Without an owner nothing is answered and the periodic request is not made.
TEST_F(AlarmCtrlObjectTest, StartAndStopAreAnsweredReportsReachEveryBoundSessionAndNothingWithoutAnOwner) {
    Make(kUnitId, "on");
    Bind(0, ComPexaServiceObjectAlarmCtrl::kInterface);
    Bind(1, ComPexaServiceObjectAlarmCtrl::kInterface);
    const std::pair<const char*, const char*> answers[] = {
        {"START", "OK.START"}, {"STOP", "OK.STOP"}, {"GET", "ERROR.GET"}, {"PING", "ERROR.PING"}};
    for (const auto& [command, reply] : answers) {
        const Answer answer = Ask(0, command);
        EXPECT_EQ(answer.result, TarqMessage::RET_OK) << command;
        EXPECT_EQ(answer.reply, reply);
    }
    EXPECT_EQ(FromDevice("REPORT", {{"name", UtilValue("event")}}), 1);
    EXPECT_EQ(FromDevice("REPORT", {{"name", UtilValue("event")}}, TarqMessage::TYPE_FRAME_DATA), 1);
    for (int i : {0, 1}) EXPECT_EQ(Pushed(i), Strings{"REPORT event"}) << i;
    ASSERT_TRUE(m_object.DeleteSession(Number(0)));
    EXPECT_EQ(FromDevice("REPORT", {{"name", UtilValue("event")}}), 1);
    EXPECT_TRUE(Pushed(0).empty());
    EXPECT_EQ(Pushed(1), Strings{"REPORT event"});

    ComPexaClientWndWin::SetCurrent(nullptr);
    EXPECT_EQ(Ask(1, "START").result, 0);
    EXPECT_FALSE(m_object.ThreadCall(0));
    EXPECT_TRUE(m_owner->Take().empty());
}

}  // namespace
