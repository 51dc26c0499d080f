// "control.camera" in process: requests posted through the connection owner's double, the reply
// watch's time-out rule stepped tick by tick, busy requests kept and posted again, the serial
// port's supervision and its throttled notices on the test clock.
#include "programs/com/ComPexaServiceObjectCameraCtrl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "programs/com/ComPexaReservation.h"
#include "programs/com/testing/ComPexaObjectFixture.h"

namespace {

using Strings = std::vector<std::string>;
using Params = std::vector<std::pair<std::string, UtilValue>>;

constexpr const char* kClass = "ComPexaServiceObjectCameraCtrl";
constexpr const char* kScaled = "tarq.com.kq-w58";
constexpr const char* kSerial = "tarq.com.kq-r7";
constexpr const char* kPins = "tarq.com.kq-p62";
constexpr int kUnit = 3;
constexpr int kWatch = 0;
constexpr int kSupervise = 1;
constexpr int kRetry = 2;

// Unit 3 with its "timeout" and channel 0 in the family's list, of the camera type given.
std::string Unit(long long timeout, const char* type = "", const std::string& more = "") {
    return more + "<unitList><unit><id type=\"long\" value=\"3\"/><timeout type=\"long\" value=\"" +
           std::to_string(timeout) + "\"/><chList><ch><id type=\"long\" value=\"0\"/><type value=\"" + type +
           "\"/></ch></chList></unit></unitList>";
}
std::string Http(const std::string& text, int code, const char* service = kScaled) {
    return "SendHttpCamera(3,0," + text + "," + std::to_string(code) + ",0,0," + service + ")";
}
// Values are made once their tables exist, in the test.
Params PanQuery() { return {{"name", UtilValue("direction.pan")}}; }
const std::string kPanPost = Http("param?camera.motion.pan", 16);

class CameraCtrlObjectTest : public ComPexaObjectFixture<ComPexaServiceObjectCameraCtrl> {
protected:
    CameraCtrlObjectTest() : ComPexaObjectFixture(kUnit) {}
    void Make(const char* service, const std::string& elements) {
        ComPexaObjectFixture::Make(service, elements, "/unitList/unit/chList/ch");
        Bind(0, kInterface);
        Bind(1, kInterface);
    }
    // Steps the thread of `kind` `ticks` times.
    void Tick(int kind, int ticks = 1) {
        for (int i = 0; i < ticks; ++i) ASSERT_TRUE(m_object.ThreadCall(kind));
    }
    int SerialState() { return m_owner->GetSerialStatus(kUnit, 0); }
    void SetSerialState(int state) { m_owner->SetSerialStatus(kUnit, 0, state); }
    static constexpr const char* kInterface = ComPexaServiceObjectCameraCtrl::kInterface;
};

// The unit's "timeout" as the watch reads it: 0 stays 0, below 5000 is 5000, at most 30000 (a
// negative value counts as above), 100 for an "MU-7403" camera unless 0. The error goes out at
// the first tick past it, to every bound session, and the request is withdrawn with code 0.
TEST_F(CameraCtrlObjectTest, TheWatchAnswersTheTimeOutErrorAtTheFirstTickPastTheUnitsTimeOut) {
    const struct {
        long long timeout;
        const char* type;
        int ticksWithin;
    } cases[] = {{3000, "", 50},   {1, "", 50},        {7000, "", 70}, {30000, "", 300},
                 {40000, "", 300}, {-5, "", 300},      {8000, "MU-7403", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.timeout) + " " + c.type);
        Make(kScaled, Unit(c.timeout, c.type));
        ASSERT_EQ(Ask(0, "GET", PanQuery()).reply, "later");
        EXPECT_EQ(m_owner->Take(), Strings{kPanPost});
        EXPECT_TRUE(Thread(kClass, kWatch).running);
        EXPECT_EQ(Thread(kClass, kWatch).period, 100);
        Tick(kWatch, c.ticksWithin);
        EXPECT_TRUE(Pushed(0).empty());
        Tick(kWatch);
        for (int i : {0, 1}) EXPECT_EQ(Pushed(i), Strings{"ERROR.GET direction.pan"});
        EXPECT_EQ(m_owner->Take(), Strings{Http("", 0)});
        EXPECT_FALSE(Thread(kClass, kWatch).running);
    }
}

// "timeout" 0 switches the error off; the serial family withdraws with a serial code 0 and the
// output-pin family withdraws nothing.
TEST_F(CameraCtrlObjectTest, TheTimeOutZeroSendsNoErrorAndEachFamilyWithdrawsInItsOwnWay) {
    Make(kScaled, Unit(0));
    ASSERT_EQ(Ask(0, "GET", PanQuery()).reply, "later");
    m_owner->Take();
    Tick(kWatch);
    EXPECT_FALSE(Thread(kClass, kWatch).running);
    EXPECT_TRUE(Pushed(0).empty());
    EXPECT_TRUE(m_owner->Take().empty());

    Make(kSerial, Unit(5000));
    ASSERT_EQ(Ask(0, "GET", PanQuery()).reply, "later");
    EXPECT_EQ(m_owner->Take(), Strings{"SendSerial(3,0,1,0,0)"});
    Tick(kWatch, 51);
    for (int i : {0, 1}) EXPECT_EQ(Pushed(i), Strings{"ERROR.GET direction.pan"});
    EXPECT_EQ(m_owner->Take(), Strings{"SendSerial(3,0,0,0,0)"});

    Make(kPins, Unit(5000));
    ASSERT_EQ(Ask(0, "SET", {{"name", UtilValue("function")}, {"alarmOut", UtilValue(1L)}}).reply, "later");
    EXPECT_EQ(m_owner->Take(), Strings{Http("param?peripheral.output_pin.pin(2).status=make", 36, kPins)});
    Tick(kWatch, 51);
    for (int i : {0, 1}) EXPECT_EQ(Pushed(i), Strings{"ERROR.SET function"});
    EXPECT_TRUE(m_owner->Take().empty());
}

// The device's answer named as the pending request ends the watch ("direction.zoom" answers
// "lens.zoom"); any answer reaches every bound session, one that names another request leaves the
// watch running.
TEST_F(CameraCtrlObjectTest, TheMatchingAnswerEndsTheWatchAndEveryAnswerReachesEverySession) {
    Make(kScaled, Unit(5000));
    ASSERT_EQ(Ask(0, "GET", {{"name", UtilValue("lens.zoom")}}).reply, "later");
    Tick(kWatch, 3);
    EXPECT_EQ(FromDevice("OK.GET", {{"name", UtilValue("direction.tilt")}}), 1);
    EXPECT_TRUE(Thread(kClass, kWatch).running);
    EXPECT_EQ(FromDevice("OK.GET", {{"name", UtilValue("direction.zoom")}, {"zoom", UtilValue(9999L)}}), 1);
    EXPECT_FALSE(Thread(kClass, kWatch).running);
    for (int i : {0, 1}) EXPECT_EQ(Pushed(i), (Strings{"OK.GET direction.tilt", "OK.GET direction.zoom"}));
    EXPECT_EQ(FromDevice("OK.GET", {{"name", UtilValue("direction.zoom")}}, TarqMessage::TYPE_FRAME_DATA), 1);
    EXPECT_TRUE(Pushed(0).empty()) << "other types are ignored";
}

// A query or lens move that finds the unit busy is kept, the newest of its kind, and the retry
// posts it once the unit is free, then watches it; one the unit cannot take (-1) is dropped
// unanswered. A busy direction is refused at once.
TEST_F(CameraCtrlObjectTest, BusyRequestsAreKeptAndPostedAgainOnceTheUnitIsFree) {
    Make(kScaled, Unit(5000));
    m_owner->Answer("SendHttpCamera", 1);
    EXPECT_EQ(Ask(0, "SET", {{"name", UtilValue("lens")}, {"zoom", UtilValue(5000L)}}).reply, "later");
    EXPECT_EQ(Ask(0, "SET", {{"name", UtilValue("lens")}, {"zoom", UtilValue(10000L)}}).reply, "later");
    EXPECT_EQ(Ask(0, "SET", {{"name", UtilValue("direction")}, {"pan", UtilValue(0L)}, {"tilt", UtilValue(0L)}}).reply,
              "ERROR.SET direction");
    m_owner->Take();
    Tick(kRetry, 3);
    EXPECT_EQ(m_owner->Take(), Strings(3, Http("param?camera.motion.zoom=x0.25", 20))) << "busy: kept";
    EXPECT_FALSE(Thread(kClass, kWatch).running);

    m_owner->Answer("SendHttpCamera", 0);
    Tick(kRetry);
    EXPECT_EQ(m_owner->Take(), Strings{Http("param?camera.motion.zoom=x0.25", 20)});
    EXPECT_TRUE(Thread(kClass, kWatch).running);
    Tick(kRetry);
    EXPECT_TRUE(m_owner->Take().empty()) << "posted once";
    Tick(kWatch, 51);
    EXPECT_EQ(Pushed(0), Strings{"ERROR.SET lens"});
    m_owner->Take();

    m_owner->Answer("SendHttpCamera", 1);
    EXPECT_EQ(Ask(0, "GET", {{"name", UtilValue("direction.tilt")}}).reply, "later");
    m_owner->Answer("SendHttpCamera", -1);
    Tick(kRetry, 2);
    EXPECT_EQ(m_owner->Take(), (Strings{Http("param?camera.motion.tilt", 17), Http("param?camera.motion.tilt", 17)}));
    EXPECT_FALSE(Thread(kClass, kWatch).running);
    EXPECT_TRUE(Pushed(0).empty()) << "dropped without an answer";
}

// While an HTTP trigger waits, a stop takes the place of a waiting movement; a movement, and a stop
// while a stop waits, are refused.
TEST_F(CameraCtrlObjectTest, AWaitingTriggerGivesWayToAStopOnly) {
    Make(kScaled, Unit(5000));
    auto trigger = [&](const char* axis, const char* action) {
        return Ask(0, "EXECUTE", {{"command", UtilValue("trigger")}, {axis, UtilValue(action)}}).reply;
    };
    m_owner->Answer("SendHttpCamera", 1);
    EXPECT_EQ(trigger("pan", "right"), "later");
    EXPECT_EQ(m_owner->Take(), (Strings{"SetChannelText(3,-1,,)",
                                        Http("param?camera.motion.pan.mode=right&camera.motion.pan.speed=70", 37)}));
    EXPECT_EQ(trigger("tilt", "up"), "ERROR.EXECUTE");
    EXPECT_EQ(trigger("pan", "stop"), "later");
    EXPECT_EQ(trigger("zoom", "stop"), "ERROR.EXECUTE");
    EXPECT_TRUE(m_owner->Take().empty()) << "nothing is posted while a trigger waits";
    m_owner->Answer("SendHttpCamera", 0);
    Tick(kRetry);
    EXPECT_EQ(m_owner->Take(), Strings{Http("param?camera.motion.pan.status=stop", 39)});
}

// Serial family, once a second: with a session bound the port's state moves on (2 reserve, 4
// release, 6 connect, 1 and 8 ask again); with none bound a connection is released and every
// other state held released, unless the port is to stay connected.
TEST_F(CameraCtrlObjectTest, TheSerialSupervisionMovesThePortAlongByItsState) {
    using R = ComPexaReservation;
    const struct {
        bool bound;
        bool stayConnected;
        int state;
        Strings calls;
        int after;
    } cases[] = {
        {true, false, R::kNotReserved, {"ReserveSerial(3,0)"}, R::kNotReserved},
        {true, false, R::kRefused, {"ReleaseSerial(3,0)"}, R::kRefused},
        {true, false, R::kReserved, {"ConnectSerial(3,0)"}, R::kReserved},
        {true, false, R::kUnauthorized, {}, R::kNotReserved},
        {true, false, R::kConnectFailed, {}, R::kNotReserved},
        {true, false, R::kInUse, {}, R::kInUse},
        {false, false, R::kInUse, {"DisconnectSerial(3,0)"}, R::kReleaseInUse},
        {false, false, R::kReserved, {}, R::kReleased},
        {false, false, R::kInitial, {}, R::kInitial},
        {false, true, R::kInUse, {}, R::kInUse},
        {false, true, R::kNotReserved, {"ReserveSerial(3,0)"}, R::kNotReserved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bound) + " " + std::to_string(c.stayConnected) + " " + std::to_string(c.state));
        ComPexaObjectFixture::Make(
            kSerial, Unit(5000, "", c.stayConnected ? "<comServiceInfo><serialContConnect value=\"true\"/></comServiceInfo>" : ""),
            "/unitList/unit/chList/ch");
        if (c.bound) Bind(0, kInterface);
        EXPECT_TRUE(Thread(kClass, kSupervise).running);
        EXPECT_EQ(Thread(kClass, kSupervise).period, 1000);
        SetSerialState(c.state);
        m_owner->Take();
        Tick(kSupervise);
        EXPECT_EQ(m_owner->Take(), c.calls);
        EXPECT_EQ(SerialState(), c.after);
    }
}

// The serial notices: the first of a kind no earlier than one "errorNotifyInterval" (1 minute)
// after the object was made, then at most one per interval, each kind on its own.
TEST_F(CameraCtrlObjectTest, SerialNoticesComeAtMostOncePerIntervalFromOneIntervalAfterTheMaking) {
    Make(kSerial, Unit(5000));
    auto step = [&](int state) {
        SetSerialState(state);
        Tick(kSupervise);
        return Notices();
    };
    m_clock.Advance(59999);
    EXPECT_TRUE(step(ComPexaReservation::kRefused).empty());
    EXPECT_TRUE(step(ComPexaReservation::kUnauthorized).empty());
    m_clock.Advance(2);
    EXPECT_EQ(step(ComPexaReservation::kRefused), Strings{"SerialReserveError"});
    EXPECT_TRUE(step(ComPexaReservation::kConnectFailed).empty()) << "the same kind as a refusal";
    EXPECT_EQ(step(ComPexaReservation::kUnauthorized), Strings{"SerialUnauthorized"});
    m_clock.Advance(59999);
    EXPECT_TRUE(step(ComPexaReservation::kRefused).empty());
    m_clock.Advance(2);
    EXPECT_EQ(step(ComPexaReservation::kConnectFailed), Strings{"SerialReserveError"});
}

// START of a serial session asks for the port unless it is absent (0) or connected (9); the
// output-pin family refuses lens and queries; a command outside the five gets no command of its
// own; without an owner nothing is answered.
TEST_F(CameraCtrlObjectTest, StartAsksForTheSerialPortAndRefusalsAreAnsweredAtOnce) {
    Make(kSerial, Unit(5000));
    for (const int state : {ComPexaReservation::kReleased, ComPexaReservation::kInitial, ComPexaReservation::kInUse}) {
        SetSerialState(state);
        EXPECT_EQ(Ask(0, "START").reply, "OK.START");
        EXPECT_EQ(SerialState(), state == ComPexaReservation::kReleased ? ComPexaReservation::kNotReserved : state);
    }
    EXPECT_EQ(Ask(0, "STOP").reply, "OK.STOP");

    Make(kPins, Unit(5000));
    EXPECT_EQ(Ask(0, "SET", {{"name", UtilValue("lens")}, {"zoom", UtilValue(5000L)}}).reply, "ERROR.SET lens");
    EXPECT_EQ(Ask(0, "GET", PanQuery()).reply, "ERROR.GET direction.pan");
    EXPECT_EQ(Ask(0, "PING").reply, "ERROR.PING");
    EXPECT_TRUE(m_owner->Take().empty());
    ComPexaClientWndWin::SetCurrent(nullptr);
    EXPECT_EQ(Ask(0, "GET", PanQuery()).result, 0);
}

}  // namespace
