// "control.5xx" of one device unit, made on the unit's node as no program makes it: control
// sessions of the server bound to it at START, the unit's HTTP control session of this process
// against a tarq-devsim child. Requests as the device's transcript records them, replies as the
// sessions' connections receive them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/server/testing/ServerSessionTestKit.h"
#include "programs/com/ComPexaClientWndWin.h"
#include "programs/com/ComPexaServiceObjectHttpCtrl.h"
#include "tests/system/testing/DeviceOwnerKit.h"
#include "tests/system/testing/DevsimChild.h"

namespace {

using device_kit::Events;
using device_kit::Texts;
using device_kit::WaitFor;
using session_kit::BoundSession;
using session_kit::Command;
using Params = std::vector<std::pair<std::string, UtilValue>>;
using Clock = std::chrono::steady_clock;

constexpr const char* kService = "tarq.com.kq-r7";
constexpr const char* kNode = "tarq.com.kq-r7[0]/unit[3]";
constexpr int kUnit = 3;
constexpr int kIndex = 4;

class HttpCtrlObjectTest : public ::testing::Test {
protected:
    // Unit 3 with the "timeout" on the device's HTTP port and its session; the object made on the
    // unit's node, published at its node and bound by two control sessions.
    void Start(int timeout) {
        TarqServiceObjectCommon common = m_tables.LoadActive(
            kService, "<unitList><unit><id type=\"long\" value=\"3\"/><timeout type=\"long\" value=\"" +
                          std::to_string(timeout) + "\"/></unit></unitList>");
        ASSERT_FALSE(common.IsNull());
        ComPexaClientWndWin::SetCurrent(m_owner);
        m_owner->SetUnit(0, kUnit, "127.0.0.1", m_device.Port("http"), 1, 1, 1, 1, 1, 1, "admin", "tb-m6");
        ASSERT_EQ(m_owner->StartHttpCtrl(0, kUnit, kService), 0);

        const int node = common.GetActivePropertyInstance(kService).GetId("/unitList/unit");
        ASSERT_GT(node, 0);
        m_object = std::make_unique<TarqServiceObject>(node, kIndex, kHandleReference);
        ASSERT_TRUE(m_object->SetValue("serviceName", UtilValue(kService)));
        ASSERT_TRUE(m_object->Start());
        session_kit::TestManager::Get().Publish("control.5xx", kNode, *m_object);
        for (BoundSession& bound : m_bound) EXPECT_EQ(Ask(bound, "START", {{"node", UtilValue(kNode)}}), "OK.START");
    }
    // The published handle goes while the object's prototype is still registered: a body whose
    // last handle goes after that is never deleted.
    ~HttpCtrlObjectTest() override {
        ComPexaClientWndWin::SetCurrent(nullptr);
        session_kit::TestManager::Get().Clear();
    }

    // The reply as "<command> <name>", or "later" when the object answers nothing now.
    std::string Ask(BoundSession& bound, const std::string& command, const Params& params = {}) {
        TarqMessage request = session_kit::Request("control.5xx", command, params);
        const int result = bound.session.Recv(request);
        if (result == TarqMessage::RET_NO_REPLY) return "later";
        std::string reply = Command(request);
        const char* name = request.GetValues().GetStringPtr("/param/name");
        if (name != nullptr) reply += std::string(" ") + name;
        return reply;
    }
    std::string Ask(const std::string& command, const Params& params = {}) { return Ask(m_bound[0], command, params); }
    // What reached each connection besides the replies: "<command> <name>" per message.
    std::vector<std::string> Pushed(BoundSession& bound) {
        std::vector<std::string> pushed;
        for (const TarqMessage& sent : bound.Recorder().Sent()) {
            pushed.push_back(Command(sent) + " " + sent.GetValues().GetText("/param/name"));
        }
        return pushed;
    }
    std::vector<std::string> Requests() { return Texts(Events(m_device.Transcript("http")), "request"); }
    ComPexaUnitInfo& Unit() { return *m_owner->UnitAt(0); }
    // The model query, answered "OK.GET" at once; its reply clears it and the connection stays.
    void OpenWithModel() {
        ASSERT_EQ(Ask("GET", {{"name", UtilValue("model")}}), "OK.GET model");
        ASSERT_TRUE(WaitFor([&] { return Unit().m_requestKind == 0 && Requests().size() == 1; }));
        EXPECT_NE(Requests()[0].find("GET /api/param?system.model HTTP/1.1"), std::string::npos) << Requests()[0];
    }

    session_kit::Tables m_tables;
    BaseFactoryEntry<ComPexaServiceObjectHttpCtrl> m_prototype{false, 0, kIndex, 0};
    devsim_child::Device m_device;
    std::shared_ptr<ComPexaClientWndWin> m_owner = std::make_shared<ComPexaClientWndWin>();
    std::unique_ptr<TarqServiceObject> m_object;
    BoundSession m_bound[2] = {BoundSession(391), BoundSession(392)};
};

// "find" with both ids puts only the start id into the device's query and ends it with the
// response; nothing is answered now, and the connection's end answers "ERROR.SET" "find" to every
// bound session. "GET" "revision" is answered at once and keeps the unit busy: a "SET" is refused.
TEST_F(HttpCtrlObjectTest, AFindGoesOutWithTheStartIdOnlyAndItsConnectionsEndReachesEverySession) {
    Start(5000);
    OpenWithModel();
    ASSERT_EQ(m_device.Control("close http"), "OK\n");
    EXPECT_EQ(Ask("SET", {{"name", UtilValue("find")}, {"input", UtilValue("1")}, {"startId", UtilValue("10")},
                          {"endId", UtilValue("20")}, {"response", UtilValue("csv")}}),
              "later");
    for (BoundSession& bound : m_bound) {
        ASSERT_TRUE(WaitFor([&] { return !Pushed(bound).empty(); }));
        EXPECT_EQ(Pushed(bound), std::vector<std::string>{"ERROR.SET find"});
    }
    const std::vector<std::string> requests = Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].substr(0, requests[1].find(" HTTP/1.1")),
              "GET /api/find?input=1&trigger=&start=&end=&limit=&sort=&startid=10&response=csv");
    EXPECT_EQ(Unit().m_requestKind, 0);

    ASSERT_EQ(m_device.Control("delay http 2000"), "OK\n");
    EXPECT_EQ(Ask("GET", {{"name", UtilValue("revision")}}), "OK.GET revision");
    EXPECT_EQ(Ask("SET", {{"name", UtilValue("key")}, {"key", UtilValue("7")}}), "ERROR.SET key") << "the unit is busy";
    EXPECT_EQ(Unit().GetRequest(), "param?system.software.revision");
}

// "SET" "syslog" waits for the device's answer, which the unit's session gives the object named
// "log": it reaches every bound session and ends the wait. "GET" "status" on a device gone silent
// gets "ERROR.GET" "status" no earlier than the unit's time-out, at every bound session, and its
// request is withdrawn.
TEST_F(HttpCtrlObjectTest, ALogRequestEndsOnTheDevicesLogAnswerAndASilentStatusTimesOut) {
    Start(3000);  // read as 5000
    OpenWithModel();
    EXPECT_EQ(Ask("SET", {{"name", UtilValue("syslog")}, {"result", UtilValue("r1")}}), "later");
    for (BoundSession& bound : m_bound) {
        ASSERT_TRUE(WaitFor([&] { return !Pushed(bound).empty(); }));
        EXPECT_EQ(Pushed(bound), std::vector<std::string>{"OK.SET log"});
    }
    ASSERT_EQ(Requests().size(), 2u);
    EXPECT_NE(Requests()[1].find("GET /api/param?system.syslog HTTP/1.1"), std::string::npos) << Requests()[1];
    EXPECT_EQ(Unit().m_requestKind, 0) << "answered";

    ASSERT_EQ(m_device.Control("delay http 9000"), "OK\n");
    const Clock::time_point posted = Clock::now();
    EXPECT_EQ(Ask(m_bound[1], "GET", {{"name", UtilValue("status")}}), "later");
    for (BoundSession& bound : m_bound) {
        ASSERT_TRUE(WaitFor([&] { return Pushed(bound).size() == 2; }, 15000));
        EXPECT_EQ(Pushed(bound), (std::vector<std::string>{"OK.SET log", "ERROR.GET status"}))
            << "no error for the answered log request";
    }
    EXPECT_GE(Clock::now() - posted, std::chrono::milliseconds(5000)) << "never before the time-out";
    EXPECT_EQ(Unit().m_requestKind, 0) << "withdrawn";
}

// Requests whose text would carry more than their own values, or would not fit, are refused and
// reach no device; names outside the vocabulary are refused by command.
TEST_F(HttpCtrlObjectTest, UnsafeOrOverlongRequestsAreRefusedAndNothingIsPosted) {
    Start(5000);
    const std::string longText(260, '1');
    const struct {
        const char* command;
        Params params;
        const char* reply;
    } cases[] = {
        {"SET", {{"name", UtilValue("outputPin")}, {"duration", UtilValue("5&x=1")}, {"status", UtilValue("on")}}, "ERROR.SET outputPin"},
        {"SET", {{"name", UtilValue("outputPin")}, {"duration", UtilValue("5")}, {"status", UtilValue("on#x")}}, "ERROR.SET outputPin"},
        {"SET", {{"name", UtilValue("key")}, {"key", UtilValue("1\r\nX: y")}}, "ERROR.SET key"},
        {"SET", {{"name", UtilValue("copy")}, {"start", UtilValue("1\x01")}}, "ERROR.SET copy"},
        {"SET", {{"name", UtilValue("find")}, {"target", UtilValue("a\nb")}}, "ERROR.SET find"},
        {"SET", {{"name", UtilValue("sys log")}}, "ERROR.SET sys log"},
        {"SET", {{"name", UtilValue("syslog&x=1")}}, "ERROR.SET syslog&x=1"},
        {"SET", {{"name", UtilValue("find")}, {"input", UtilValue(longText.c_str())}, {"trigger", UtilValue("2")}}, "ERROR.SET find"},
        {"SET", {{"name", UtilValue("copyToDisc")}, {"start", UtilValue(longText.c_str())}}, "ERROR.SET copyToDisc"},
        {"SET", {{"name", UtilValue("key")}, {"key", UtilValue(std::string(90, 'k').c_str())}}, "ERROR.SET key"},
        {"SET", {{"name", UtilValue("title")}}, "ERROR.SET title"},
        {"GET", {{"name", UtilValue("syslog")}}, "ERROR.GET syslog"},
        {"PING", {}, "ERROR.PING"},
    };
    for (const auto& c : cases) EXPECT_EQ(Ask(c.command, c.params), c.reply) << c.reply;
    EXPECT_EQ(Unit().m_requestKind, 0);
    EXPECT_TRUE(Events(m_device.Transcript("http")).empty()) << "no connection was made";
    // At the limit: a "find" of 299 bytes is posted and goes out as it stands. (The device may
    // have answered it before the unit's request is read, so the request is seen at the device.)
    const std::string query = "find?input=";
    const std::string rest = "&trigger=&start=&end=&limit=&sort=&response=";
    const std::string fits(299 - (query + rest).size(), '1');
    EXPECT_EQ(Ask("SET", {{"name", UtilValue("find")}, {"input", UtilValue(fits.c_str())}}), "later");
    ASSERT_TRUE(WaitFor([&] { return !Requests().empty(); }));
    const std::string sent = Requests()[0];
    EXPECT_EQ(sent.substr(0, sent.find(" HTTP/1.1")), "GET /api/" + query + fits + rest);
}

}  // namespace
