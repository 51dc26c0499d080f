// The HTTP control session, driven through its owner against a tarq-devsim child: requests as
// the device's transcript records them, replies at recording stub objects, reservation states in
// the unit record.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/server/testing/ServerSessionTestKit.h"
#include "programs/com/ComPexaClientSessionWin.h"
#include "programs/com/ComPexaClientWndWin.h"
#include "programs/com/ComPexaMessages.h"
#include "tests/system/testing/DevsimChild.h"
#include "tests/system/testing/DeviceOwnerKit.h"

namespace {

using device_kit::Events;
using device_kit::Texts;
using device_kit::WaitFor;

constexpr const char* kR7 = "tarq.com.kq-r7";
// Sent with code 1, which the session clears once the reply is read. That makes it useful beyond
// the model itself: it opens the connection of a kq-r7 unit, and behind another request it marks
// the point where the earlier reply has been handled.
constexpr const char* kModelQuery = "param?system.model";

// The stubs must be registered under the node the session looks up, for example
// "tarq.com.kq-r7[0]/unit[3]", with "/ch[0]" added for a camera. The number is the unit's id, not
// its position in the owner.
std::string UnitNode(const std::string& service, int id) { return service + "[0]/unit[" + std::to_string(id) + "]"; }

// The tests act through the owner and watch three places: the device's transcript, the notices at
// the stubs and the states in the unit record. The session runs on its own thread, so a result is
// waited for before it is checked.
class HttpCtrlSessionTest : public ::testing::Test {
protected:
    // A unit of the service with the id at the position, its HTTP control session started.
    ComPexaUnitInfo& Unit(int position, int id, const std::string& service, const std::string& password = "tb-m6") {
        // Position and id are separate keys: UnitAt and StartHttpCtrl go by position, the request
        // calls by id. Tests with several units keep the two apart, such as position 2 with id 12.
        m_owner->SetUnit(position, id, "127.0.0.1", m_device.Port("http"), 1, 1, 1, 1, 1, 1, "admin", password);
        EXPECT_EQ(m_owner->StartHttpCtrl(position, id, service), position);
        return *m_owner->UnitAt(position);
    }
    // The stub "control.camera" object of channel 0 of the unit.
    session_kit::TestServiceObject& Camera(const std::string& service, int id) {
        return session_kit::TestManager::Get().Register("control.camera", UnitNode(service, id) + "/ch[0]");
    }
    // Sends the request and waits until its reply has cleared it.
    void Answered(int id, const std::string& request, int code) {
        // The request is stored in the record before the session is told of it, so the kind is
        // already nonzero when the wait begins. Zero says only that the request has ended; a test
        // that needs the answer's content must look at a stub.
        ASSERT_EQ(m_owner->SendHttp(id, request, code, "reply"), 0) << request;
        const ComPexaUnitInfo& unit = *m_owner->UnitAt(m_owner->FindUnit(id));
        ASSERT_TRUE(WaitFor([&] { return unit.m_requestKind == 0; })) << request;
    }
    // The camera command; waits for one more notice at the stub, and hands back the last one.
    UtilValues Command(session_kit::TestServiceObject& stub, int id, const std::string& request, int code) {
        // Counted before the request goes out, because the answer can arrive before SendHttpCamera
        // returns.
        const size_t before = stub.Notices().size();
        // The unit is free by the time its answer arrives, so a request sent on hearing it is
        // not refused as busy.
        const ComPexaUnitInfo& unit = *m_owner->UnitAt(m_owner->FindUnit(id));
        // The callback holds its own share of this value, so it stays valid for as long as the
        // stub keeps the callback. It starts at -1 so that a callback that never ran is not
        // mistaken for a free unit, whose kind is 0.
        auto kindAtAnswer = std::make_shared<std::atomic<int>>(-1);
        stub.WatchMessages([&unit, kindAtAnswer] { *kindAtAnswer = unit.m_requestKind.load(); });
        EXPECT_EQ(m_owner->SendHttpCamera(id, 0, request, code, 0, 0), 0) << request;
        EXPECT_TRUE(WaitFor([&] { return stub.Notices().size() > before; })) << request;
        stub.WatchMessages(nullptr);
        // On a timeout the caller gets empty values, so its own checks fail in turn; back() on an
        // empty list would be undefined. The checks here are EXPECT because ASSERT can't be used
        // in a function that returns a value.
        if (stub.Notices().size() <= before) return UtilValues(0, 0, kHandleNewValue);
        EXPECT_EQ(*kindAtAnswer, 0) << request;
        TarqMessage last = stub.Notices().back();
        EXPECT_EQ(last.GetType(), 2);
        return last.GetValues();
    }
    // Each call fetches the transcript anew. Inside a wait it has to be called again each time,
    // while counts that must agree with each other should come from one saved copy.
    std::vector<device_kit::Event> Http() { return Events(m_device.Transcript("http")); }
    // A failed ASSERT leaves only this helper, not the test that called it.
    void Control(const std::string& line) { ASSERT_EQ(m_device.Control(line), "OK\n") << line; }

    // Members are destroyed in reverse order: the owner goes first, while the device its sessions
    // talk to and the tables still exist. Keep the owner last.
    session_kit::Tables m_tables;
    devsim_child::Device m_device;
    std::unique_ptr<ComPexaClientWndWin> m_owner = std::make_unique<ComPexaClientWndWin>();
};

TEST_F(HttpCtrlSessionTest, TheModelQueryGoesOutByteForByteAndTheNextRequestReusesTheConnection) {
    Control("model KQ-R7(E)");
    ComPexaUnitInfo& unit = Unit(0, 3, kR7);
    Answered(3, kModelQuery, 1);
    EXPECT_EQ(unit.m_modelType, 1);
    // No "control.5xx" object is registered in this test, so this request is not cleared and
    // Answered would time out. The wait is for the device to record the request instead.
    ASSERT_EQ(m_owner->SendHttp(3, "param?a=1 2&b", 2, "reply"), 0);
    ASSERT_TRUE(WaitFor([&] { return Texts(Http(), "request").size() == 2; }));
    const std::vector<std::string> requests = Texts(Http(), "request", 1);
    // The filter takes connection 1 only, so finding both requests there proves that the second
    // one opened no new connection.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], device_kit::Escaped("GET /api/param?system.model HTTP/1.1\r\nAccept: text/plain\r\nHost: "
                                               "127.0.0.1\r\nAuthorization: Basic YWRtaW46dGItbTY=\r\n\r\n"));
    // The blank inside the query goes out as it is. The transcript is escaped, so the 32nd
    // character is the backslash of "\r", which shows that nothing follows the version on the
    // request line.
    EXPECT_EQ(requests[1].substr(0, 32), "GET /api/param?a=1 2&b HTTP/1.1\\");
    // A code of 2 to 15 stays pending on a kq-r7 unit: its requester cancels it.
    EXPECT_EQ(unit.m_requestKind, 2);
    // Neither the password nor its encoded form in the request header may reach the log. Both text
    // fields of an entry are searched.
    for (const auto& entry : session_kit::Tables::Logged()) {
        EXPECT_EQ((entry.text + entry.text2).find("YWRtaW46dGItbTY="), std::string::npos);
        EXPECT_EQ((entry.text + entry.text2).find("tb-m6"), std::string::npos);
    }
}

TEST_F(HttpCtrlSessionTest, AKqW58UnitUsesOneConnectionPerRequest) {
    Unit(0, 4, "tarq.com.kq-w58");
    session_kit::TestServiceObject& camera = Camera("tarq.com.kq-w58", 4);
    Control("value camera.motion.pan s1000");
    // One round would pass with a kept connection too; the second must appear as the only request
    // of connection 2.
    for (int i = 0; i < 2; ++i) {
        UtilValues reply = Command(camera, 4, "param?camera.motion.pan", 16);
        EXPECT_EQ(reply.GetLong("/param/pan"), 2224);
    }
    const auto events = Http();
    ASSERT_EQ(Texts(events, "request").size(), 2u);
    EXPECT_EQ(Texts(events, "request", 1).size(), 1u);
    EXPECT_EQ(Texts(events, "request", 2).size(), 1u);
    // The answer can reach the stub before the device has noticed the session's close, so this is
    // waited for rather than read from the saved events.
    EXPECT_TRUE(WaitFor([&] { return device_kit::Has(Http(), 2, "peer FIN"); }));
}

TEST_F(HttpCtrlSessionTest, ReservationRepliesChangeTheStatesOfTheirTable) {
    ComPexaUnitInfo& unit = Unit(0, 3, kR7);
    Answered(3, kModelQuery, 1);  // connects
    // The digit is the port index given to the owner, which counts from 0, while the device counts
    // from 1: index 0 is "serial(1)" in its texts.
    enum Action { kAudio, kSerial0, kSerial1, kRelease0 };
    const std::string audioTarget =
        "receive?from=network&from.ip=127.0.0.1&from.protocol=tcp_passive&from.session_id=*&from.ip_translate=on&to=audio";
    // A control command is one line, so line ends are written as escapes for the device to turn
    // into bytes. The length is counted from the body as given, 16 for "401 Unauthorized", so a
    // body must hold no escapes. The extra header brings its own line end.
    auto scripted = [](const std::string& status, const std::string& extra, const std::string& body) {
        return "reply http HTTP/1.1 " + status + "\\r\\nContent-Length: " + std::to_string(body.size()) + "\\r\\n" +
               extra + "\\r\\n" + body;
    };
    // Rows depend on their order. The second serial request is refused because the first still
    // holds the port, and audio likewise goes from 6 to 4. A state left at 3 means that the reply
    // decided nothing, as with the body "200 OK ", whose trailing blank spoils the match. When a
    // reply names both ports, the first counts: port 0 goes from 3 to 6 and port 1 stays at 3.
    const struct {
        const char* name;
        int audio, serial0, serial1;  // before (-1: as it stands)
        Action action;
        std::string fault;            // a scripted reply, or the device's own
        int audioAfter, serial0After, serial1After;
    } cases[] = {
        {"serial granted", -1, 0, 0, kSerial0, "", 0, 6, 0},
        {"serial refused", -1, -1, -1, kSerial0, "", 0, 4, 0},
        {"audio granted", -1, -1, -1, kAudio, "", 6, 4, 0},
        {"audio refused", -1, -1, -1, kAudio, "", 4, 4, 0},
        {"401 with both texts", 0, 0, 3, kAudio, scripted("401 Authorization Required", "", "401 Unauthorized"), 1, 0, 1},
        {"401 with one text", 0, 0, 0, kAudio, scripted("401 Unauthorized", "", "401 Unauthorized"), 3, 0, 0},
        {"a status with a trailing blank", 0, 0, 0, kAudio,
         scripted("200 OK", "x-kqr7_response: " + audioTarget + "\\r\\n", "200 OK "), 3, 0, 0},
        {"both ports named", 0, 3, 0, kSerial1,
         scripted("200 OK", "x-kqr7_response: receive?to=serial(1)&to=serial(2)\\r\\n", "200 OK"), 0, 6, 3},
        {"release while in use", 0, 13, 0, kRelease0, "", 0, 15, 0},
        {"release", 0, 6, 0, kRelease0, "", 0, 2, 0},
    };
    // Requests sent so far: the model query above, then a reservation and a model query a row.
    size_t sent = 1;
    for (const auto& c : cases) {
        // A 401 reply to the reservation clears the model query too, so the model request may
        // still be on its way: the device must have answered every request sent before this
        // row's reply is scripted, or the scripted reply goes to an earlier one.
        ASSERT_TRUE(WaitFor([&] { return Texts(Http(), "out").size() >= sent; })) << c.name;
        // The states are set before the request, since sending it already moves them: in the row
        // with one 401 text the audio state is set to 0 and ends at 3 although the reply changed
        // nothing.
        if (c.audio >= 0) m_owner->SetG711InStatus(3, 0, c.audio);
        if (c.serial0 >= 0) m_owner->SetSerialStatus(3, 0, c.serial0);
        if (c.serial1 >= 0) m_owner->SetSerialStatus(3, 1, c.serial1);
        if (!c.fault.empty()) Control(c.fault);
        switch (c.action) {
            case kAudio: ASSERT_EQ(m_owner->ReserveG711In(3, 0), 0); break;
            case kSerial0: ASSERT_EQ(m_owner->ReserveSerial(3, 0), 0); break;
            case kSerial1: ASSERT_EQ(m_owner->ReserveSerial(3, 1), 0); break;
            case kRelease0: ASSERT_EQ(m_owner->ReleaseSerial(3, 0), 0); break;
        }
        // Replies come in order: once the model query is cleared (by its reply or by the 401 of
        // the reservation sent before it), the reservation's reply has been read.
        Answered(3, kModelQuery, 1);
        // Keeps the count in step with the rows: the first row waits for 1 answer, the fifth for 1
        // + 4 * 2 = 9. A row that sent another number of requests would need its own step here.
        sent += 2;
        EXPECT_EQ(m_owner->GetG711InStatus(3, 0), c.audioAfter) << c.name;
        EXPECT_EQ(m_owner->GetSerialStatus(3, 0), c.serial0After) << c.name;
        EXPECT_EQ(m_owner->GetSerialStatus(3, 1), c.serial1After) << c.name;
    }
    const std::vector<std::string> requests = Texts(Http(), "request");
    EXPECT_NE(std::find(requests.begin(), requests.end(),
                        device_kit::Escaped("GET /api/" + audioTarget +
                                            " HTTP/1.1\r\nAccept: text/plain\r\nHost: 127.0.0.1\r\nAuthorization: "
                                            "Basic YWRtaW46dGItbTY=\r\n\r\n")),
              requests.end());
    EXPECT_EQ(unit.m_requestKind, 0);
}

TEST_F(HttpCtrlSessionTest, CameraRepliesAreReadByTheTableOfTheGroup) {
    // A null param means that the answer carries no value to check. Otherwise a non-null text is
    // compared as a string, and without one the number is compared.
    struct Case {
        const char* service;
        int code;
        const char* request;
        std::string fault;
        const char* command;
        const char* name;
        const char* param;
        long number;
        const char* text;
    };
    // The same code is read differently by each group. For kq-p872 a pan value loses its point and
    // unprintable or quote characters become "?", so 1"2.5 with a trailing control byte gives
    // "1?25?". A request with two keys is "OK." only if both are: one 403 makes it "ERROR.SET".
    // "202 Accepted" counts as success for the focus trigger. A code without a row gives
    // "ERROR.SET" "unknown".
    const Case cases[] = {
        {"tarq.com.kq-w58", 16, "param?camera.motion.pan", "value camera.motion.pan s1000", "OK.GET", "direction.pan",
         "/param/pan", 2224, nullptr},
        {"tarq.com.kq-w58", 17, "param?camera.motion.tilt", "value camera.motion.tilt s30", "OK.GET", "direction.tilt",
         "/param/tilt", 240, nullptr},
        {"tarq.com.kq-w58", 18, "param?camera.motion.zoom", "value camera.motion.zoom x2.50", "OK.GET",
         "direction.zoom", "/param/zoom", 6875, nullptr},
        {"tarq.com.kq-w58", 33, "param?camera.motion.auto_pan.status=stop", "", "ERROR.SET", "unknown", nullptr, 0,
         nullptr},
        {"tarq.com.kq-p873tzb", 17, "param?camera.motion.tilt", "value camera.motion.tilt 35.00", "OK.GET",
         "direction.tilt", "/param/tilt", 0, "500"},
        {"tarq.com.kq-p872", 18, "param?camera.motion.zoom", "value camera.motion.zoom 99.99", "OK.GET",
         "direction.zoom", "/param/zoom", 0, nullptr},
        {"tarq.com.kq-p872", 16, "param?camera.motion.pan", "value camera.motion.pan 1\"2.5\x01", "OK.GET",
         "direction.pan", "/param/pan", 0, "1?25?"},
        {"tarq.com.kq-p872", 19, "param?camera.motion.pan=1&camera.motion.tilt=2", "", "OK.SET", "direction", nullptr,
         0, nullptr},
        {"tarq.com.kq-p872", 19, "param?camera.motion.pan=1&camera.motion.tilt=2",
         "answer camera.motion.tilt 403 Forbidden", "ERROR.SET", "direction", nullptr, 0, nullptr},
        {"tarq.com.kq-p872", 23, "param?camera.position(0).status=go", "", "OK.SET", "position", nullptr, 0, nullptr},
        {"tarq.com.kq-p872", 46, "param?camera.focus=auto", "answer camera.focus 202 Accepted", "OK.EXECUTE",
         "trigger", nullptr, 0, nullptr},
        {"tarq.com.kq-p872", 21, "param?camera.other=1", "", "ERROR.SET", "unknown", nullptr, 0, nullptr},
        {"tarq.com.kq-p62", 35, "param?peripheral.output_pin.pin(1).status=make", "", "OK.SET", "function", nullptr, 0,
         nullptr},
        {"tarq.com.kq-p62", 5, "param?other=1", "", "ERROR.SET", "unknown", nullptr, 0, nullptr},
    };
    // One unit per service, its session kept from case to case.
    std::map<std::string, int> positions;
    for (const Case& c : cases) {
        if (positions.count(c.service) == 0) {
            // The size is read before the service is added, so the first gets position 0 and id
            // 10, the next 1 and 11.
            const int position = static_cast<int>(positions.size());
            positions[c.service] = position;
            Unit(position, 10 + position, c.service);
        }
        const int position = positions[c.service];
        const int id = 10 + position;
        session_kit::TestServiceObject& camera = Camera(c.service, id);
        if (!c.fault.empty()) Control(c.fault);
        UtilValues reply = Command(camera, id, c.request, c.code);
        const std::string label = std::string(c.service) + " " + std::to_string(c.code);
        EXPECT_STREQ(reply.GetStringPtr("/command"), c.command) << label;
        EXPECT_STREQ(reply.GetStringPtr("/param/name"), c.name) << label;
        // The "unknown" answer names another interface than the object that receives it: it still
        // arrives at the camera stub.
        EXPECT_STREQ(reply.GetStringPtr("/interface"),
                     std::string(c.name) == "unknown" ? "control.5xx" : "control.camera") << label;
        if (c.param != nullptr && c.text != nullptr) {
            EXPECT_STREQ(reply.GetStringPtr(c.param), c.text) << label;
        } else if (c.param != nullptr) {
            EXPECT_EQ(reply.GetLong(c.param), c.number) << label;
        }
        EXPECT_EQ(m_owner->UnitAt(position)->m_requestKind, 0) << label;
    }
}

TEST_F(HttpCtrlSessionTest, AReplyInPiecesIsDispatchedOnceAndOneWithoutLengthNever) {
    Unit(0, 5, "tarq.com.kq-p62");
    session_kit::TestServiceObject& camera = Camera("tarq.com.kq-p62", 5);
    Control("pieces http 20");
    Command(camera, 5, "param?peripheral.output_pin.pin(2).status=make", 36);
    Command(camera, 5, "param?peripheral.output_pin.pin(1).status=make", 35);
    // Two commands, two notices: a reply cut into pieces is neither dispatched early nor repeated
    // for later pieces.
    EXPECT_EQ(camera.Notices().size(), 2u);
    Control("pieces http 0");
    Control("nolength http on");
    // Command can't be used here, as it waits for a notice and this reply must produce none. The
    // request still has to end, so the cleared kind is the sign to wait for.
    ASSERT_EQ(m_owner->SendHttpCamera(5, 0, "param?peripheral.output_pin.pin(1).status=make", 35, 0, 0), 0);
    ASSERT_TRUE(WaitFor([&] { return m_owner->UnitAt(0)->m_requestKind == 0; }));
    EXPECT_EQ(camera.Notices().size(), 2u);
}

TEST_F(HttpCtrlSessionTest, APanTriggerSendsModeAndSpeedThenStartsOnANewConnection) {
    Unit(0, 6, "tarq.com.kq-p872");
    session_kit::TestServiceObject& camera = Camera("tarq.com.kq-p872", 6);
    // The requester sends one command and hears one answer, though the session makes two requests
    // of it. The reply to mode and speed only leads to the start request; the start's reply
    // decides the answer.
    UtilValues reply = Command(camera, 6, "param?camera.motion.pan.mode=manual&camera.motion.pan.speed=10", 37);
    EXPECT_STREQ(reply.GetStringPtr("/command"), "OK.EXECUTE");
    EXPECT_STREQ(reply.GetStringPtr("/param/name"), "trigger");
    const auto events = Http();
    const std::vector<std::string> first = Texts(events, "request", 1);
    const std::vector<std::string> second = Texts(events, "request", 2);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(first[0].rfind("GET /api/param?camera.motion.pan.mode=manual&camera.motion.pan.speed=10 HTTP/1.1", 0), 0u);
    EXPECT_EQ(second[0].rfind("GET /api/param?camera.motion.pan.status=start HTTP/1.1", 0), 0u);
    // The device's reader of the first connection may hear of its close after the second began.
    EXPECT_TRUE(WaitFor([&] { return device_kit::Has(Http(), 1, "peer FIN"); }));
    EXPECT_EQ(camera.Notices().size(), 1u);
}

// A withdrawal and the next request each set the unit's record and post once; when the next
// request is in the record before the session hears of the withdrawal, the withdrawal still ends
// the connection its request went out on, and the next request goes out on a new one: behind the
// withdrawn request, the device's late answer to that would be read as the next one's.
TEST_F(HttpCtrlSessionTest, ARequestThatOvertookTheWithdrawalOfTheLastGoesOutOnANewConnection) {
    ComPexaUnitInfo& unit = Unit(0, 5, "tarq.com.kq-p62");
    session_kit::TestServiceObject& camera = Camera("tarq.com.kq-p62", 5);
    Control("delay http 20000");
    ASSERT_EQ(m_owner->SendHttpCamera(5, 0, "param?peripheral.output_pin.pin(2).status=make", 36, 0, 0), 0);
    // The first request must be on the wire before it is withdrawn, or there would be no
    // connection with an answer still owed.
    ASSERT_TRUE(WaitFor([&] { return Texts(Http(), "request").size() == 1; }));
    Control("delay http 0");
    // The record is written directly, both changes before either message is posted. This fixes the
    // order that would otherwise depend on thread timing: at the first message the session already
    // finds code 35.
    unit.SetRequest("", 0, "");
    unit.SetRequest("param?peripheral.output_pin.pin(1).status=make", 35, unit.GetReplyName());
    const size_t before = camera.Notices().size();
    const platform::MessageId sendHttp = ComPexaMessages::Get().sendHttp;
    // The withdrawal has to be told by the message itself, because the record no longer shows it.
    unit.m_pHttpCtrl.load()->PostThreadMessage(sendHttp, ComPexaMessages::kWithdrawal, 0);
    unit.m_pHttpCtrl.load()->PostThreadMessage(sendHttp, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return camera.Notices().size() > before; }));
    EXPECT_STREQ(camera.Notices().back().GetValues().GetStringPtr("/command"), "OK.SET");
    EXPECT_TRUE(WaitFor([&] { return device_kit::Has(Http(), 1, "peer FIN"); })) << "the withdrawn request's connection";
    EXPECT_EQ(Texts(Http(), "request", 1).size(), 1u);
    const std::vector<std::string> second = Texts(Http(), "request", 2);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].rfind("GET /api/param?peripheral.output_pin.pin(1).status=make HTTP/1.1", 0), 0u);
}

TEST_F(HttpCtrlSessionTest, ASecondStepEchoedWithTheFirstStepsKeysEndsInTheFinalBranch) {
    Unit(0, 6, "tarq.com.kq-p872");
    session_kit::TestServiceObject& camera = Camera("tarq.com.kq-p872", 6);
    const std::string echo = "camera.motion.tilt.mode&200 OK\\r\\ncamera.motion.tilt.speed&200 OK\\r\\n";
    for (int i = 0; i < 2; ++i) {
        // Each of the two line ends takes four characters in the text but two bytes on the wire,
        // hence the 4 taken off: 69 characters give a length of 65. One reply is scripted for each
        // step.
        Control("reply http HTTP/1.1 200 OK\\r\\nContent-Length: " + std::to_string(echo.size() - 4) + "\\r\\n\\r\\n" + echo);
    }
    // The echo would pass as a good first step, and judged by that branch again it would send the
    // start request once more. Since the session remembers that the second step is in flight, the
    // missing start key ends the command as an error.
    UtilValues reply = Command(camera, 6, "param?camera.motion.tilt.mode=manual&camera.motion.tilt.speed=3", 40);
    EXPECT_STREQ(reply.GetStringPtr("/command"), "ERROR.EXECUTE");
    EXPECT_EQ(Texts(Http(), "request").size(), 2u);
    EXPECT_EQ(m_owner->UnitAt(0)->m_requestKind, 0);
}

TEST_F(HttpCtrlSessionTest, AReservationAnsweredWhileACameraRequestWaitsIsAReservationReply) {
    ComPexaUnitInfo& unit = Unit(0, 7, "tarq.com.kq-p872");
    session_kit::TestServiceObject& camera = Camera("tarq.com.kq-p872", 7);
    Control("value camera.motion.pan 12.34");
    Command(camera, 7, "param?camera.motion.pan", 16);  // connects
    // The reservation goes out first and its reply can arrive while code 16 is pending. It must be
    // recognised by its own header, leaving the camera request to wait for the reply behind it.
    ASSERT_EQ(m_owner->ReserveG711In(7, 0), 0);
    UtilValues reply = Command(camera, 7, "param?camera.motion.pan", 16);
    EXPECT_STREQ(reply.GetStringPtr("/command"), "OK.GET");
    EXPECT_STREQ(reply.GetStringPtr("/param/pan"), "1234");
    EXPECT_EQ(m_owner->GetG711InStatus(7, 0), 6);
    EXPECT_EQ(camera.Notices().size(), 2u);
    EXPECT_EQ(unit.m_requestKind, 0);
}

// A kq-r7 unit's answers to device-control requests reach its "control.5xx" object by the code's
// name, "OK." only with a "200 OK" status line; the first request goes out as the session connects.
TEST_F(HttpCtrlSessionTest, DeviceControlRepliesOfAKqR7UnitReachItsObjectByTheirCode) {
    session_kit::TestServiceObject& control = session_kit::TestManager::Get().Register("control.5xx", UnitNode(kR7, 3));
    Unit(0, 3, kR7);
    Control("value system.status 7");
    // The name comes from the code, not from the request text: code 5 gives "cameraTitle". The
    // body is passed on even with an error status. Code 12 has no name here, so even "200 OK" ends
    // as "ERROR.SET" "unknown".
    const struct {
        const char* request;
        int code;
        const char* status;  // the device's status line
        const char* command;
        const char* name;
        const char* value;
    } cases[] = {
        {"param?system.status", 3, "200 OK", "OK.GET", "status", "system.status=7&"},
        {"param?system.syslog", 6, "200 OK", "OK.SET", "log", "system.syslog=0&"},
        {"param?video.input(1).comment", 5, "500 Internal Server Error", "ERROR.SET", "cameraTitle",
         "video.input(1).comment=0&"},
        {"param?system.software.revision", 2, "200 OK", "OK.GET", "revision", "system.software.revision=0&"},
        {"param?x", 12, "200 OK", "ERROR.SET", "unknown", nullptr},
    };
    for (const auto& c : cases) {
        Control(std::string("status http ") + c.status);
        const size_t before = control.Notices().size();
        Answered(3, c.request, c.code);
        // The unit is freed just before its answer is handed over.
        ASSERT_TRUE(WaitFor([&] { return control.Notices().size() > before; })) << c.request;
        // Checked for the exact count, so that a second answer to the same request would be
        // noticed.
        ASSERT_EQ(control.Notices().size(), before + 1) << c.request;
        TarqMessage answer = control.Notices().back();
        EXPECT_EQ(answer.GetType(), 2);
        UtilValues values = answer.GetValues();
        EXPECT_STREQ(values.GetStringPtr("/interface"), "control.5xx");
        EXPECT_STREQ(values.GetStringPtr("/command"), c.command) << c.request;
        EXPECT_STREQ(values.GetStringPtr("/param/name"), c.name) << c.request;
        if (c.value != nullptr) {
            EXPECT_STREQ(values.GetStringPtr("/param/value"), c.value) << c.request;
        }
    }
    EXPECT_EQ(Texts(Http(), "request", 1).size(), std::size(cases)) << "one connection";
}

TEST_F(HttpCtrlSessionTest, AClosedConnectionDuringARecordingSearchAnswersFind) {
    session_kit::TestServiceObject& control = session_kit::TestManager::Get().Register("control.5xx", UnitNode(kR7, 3));
    Unit(0, 3, kR7);
    Answered(3, kModelQuery, 1);
    // Without the blank line that ends a header the reply can't be complete, so the answer must
    // come from the handling of the close.
    Control("reply http HTTP/1.1 200 OK\\r\\n");  // the header's start only, then the close
    Control("close http");
    // Code 7 is the search whose requester must hear of a lost connection: the close is answered
    // with the error for "find" and the request is cleared, so the unit can take another one.
    ASSERT_EQ(m_owner->SendHttp(3, "param?find=1", 7, "find"), 0);
    ASSERT_TRUE(WaitFor([&] { return !control.Notices().empty(); }));
    UtilValues values = control.Notices()[0].GetValues();
    EXPECT_STREQ(values.GetStringPtr("/command"), "ERROR.SET");
    EXPECT_STREQ(values.GetStringPtr("/param/name"), "find");
    EXPECT_STREQ(values.GetStringPtr("/interface"), "control.5xx");
    EXPECT_EQ(m_owner->UnitAt(0)->m_requestKind, 0);
}

}  // namespace
