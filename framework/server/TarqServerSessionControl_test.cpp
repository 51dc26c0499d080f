/*
 * Drives a control session through its Recv and checks the returned code, the command left in the
 * request and the calls a service object recorded. Objects are registered with the kit's manager
 * first, because START looks them up by interface name and node. TakeCalls hands over the recorded
 * calls and empties the record, so a check sees just what happened since the one before, while
 * Released keeps its entries. The threaded test moves a session between two connections while
 * another thread sends reports through it.
 */
#include "framework/server/TarqServerSessionControl.h"

#include <gtest/gtest.h>

#include <thread>

#include "framework/server/testing/ServerSessionTestKit.h"

namespace {

using namespace session_kit;
using Calls = std::vector<std::string>;

class TarqServerSessionControlTest : public ::testing::Test {
protected:
    // Recv writes its reply into the request it was given, so the command is read from there
    // afterwards: "GET" turns into "OK.GET", and stays "GET" when there is no reply.
    int Send(const std::string& command, const char* node = nullptr,
             const char* interfaceName = "control.camera") {
        // A null node leaves the parameter out altogether instead of sending it empty.
        TarqMessage request = node ? Request(interfaceName, command, {{"node", UtilValue(node)}})
                                   : Request(interfaceName, command);
        const int result = m_bound.session.Recv(request);
        m_lastReply = Command(request);
        return result;
    }

    // Declared before m_bound, so the tables exist before the session is built and outlive it.
    Tables m_tables;
    BoundSession m_bound;
    std::string m_lastReply;
};

TEST_F(TarqServerSessionControlTest, CommandsReachTheBoundObjectOnlyAfterStart) {
    TestServiceObject& object = TestManager::Get().Register("control.camera", "tarq.cam[0]/unit[0]");
    EXPECT_EQ(Send("GET"), 0);  // nothing bound: no reply
    EXPECT_EQ(m_lastReply, "GET");
    EXPECT_TRUE(object.Calls().empty());

    EXPECT_EQ(Send("START", "tarq.cam[0]/unit[0]"), TarqMessage::RET_OK);
    EXPECT_EQ(m_lastReply, "OK.START");
    EXPECT_EQ(Send("GET"), TarqMessage::RET_OK);
    EXPECT_EQ(m_lastReply, "OK.GET");
    EXPECT_EQ(Send("SET"), TarqMessage::RET_OK);
    EXPECT_EQ(Send("KEEP"), TarqMessage::RET_NO_REPLY);
    EXPECT_EQ(Send("STOP"), TarqMessage::RET_OK);
    EXPECT_EQ(m_lastReply, "OK.STOP");
    // KEEP is missing because it ends in the session. No DeleteSession follows STOP: an object
    // without an id stays bound, which is why the report below still gets through.
    EXPECT_EQ(object.TakeCalls(), (Calls{"AddSession(391,control.camera)", "Recv(START)", "Recv(GET)",
                                         "Recv(SET)", "Recv(STOP)"}));
    EXPECT_TRUE(TestManager::Get().Released().empty());  // the object came without an id

    // The object's later reports go out through the session to the connection.
    TarqMessage report = Request("control.camera", "REPORT");
    EXPECT_EQ(object.Push(report), std::vector<bool>{true});
    ASSERT_EQ(m_bound.Recorder().Sent().size(), 1u);
    EXPECT_EQ(Command(m_bound.Recorder().Sent()[0]), "REPORT");

    m_bound.session.Exit();
    EXPECT_EQ(object.TakeCalls(), Calls{"DeleteSession(391)"});
}

TEST_F(TarqServerSessionControlTest, StartRebindsOnlyForAnotherNode) {
    TestServiceObject& first = TestManager::Get().Register("control.camera", "tarq.cam[0]/unit[0]");
    TestServiceObject& second = TestManager::Get().Register("control.camera", "tarq.cam[0]/unit[1]");
    ASSERT_EQ(Send("START", "tarq.cam[0]/unit[0]"), TarqMessage::RET_OK);
    ASSERT_EQ(Send("START", "tarq.cam[0]/unit[0]"), TarqMessage::RET_OK);
    // The second START names the node already bound, so it goes straight to Recv without another
    // AddSession.
    EXPECT_EQ(first.TakeCalls(), (Calls{"AddSession(391,control.camera)", "Recv(START)", "Recv(START)"}));

    ASSERT_EQ(Send("START", "tarq.cam[0]/unit[1]"), TarqMessage::RET_OK);
    EXPECT_EQ(first.TakeCalls(), Calls{"DeleteSession(391)"});
    EXPECT_EQ(second.TakeCalls(), (Calls{"AddSession(391,control.camera)", "Recv(START)"}));

    // A node nobody serves fails and leaves the binding as it was.
    EXPECT_EQ(Send("START", "tarq.cam[0]/unit[9]"), TarqMessage::RET_ERROR);
    EXPECT_EQ(m_lastReply, "ERROR.START");
    EXPECT_EQ(Send("START"), TarqMessage::RET_ERROR);  // no node
    EXPECT_EQ(m_lastReply, "ERROR.START");
    // GET carries no node and goes to whichever object is bound; its arrival at the second one
    // shows that neither failed START undid the binding.
    EXPECT_EQ(Send("GET"), TarqMessage::RET_OK);
    EXPECT_EQ(second.TakeCalls(), Calls{"Recv(GET)"});
}

TEST_F(TarqServerSessionControlTest, AddSessionFallsBackToTheKindAndBothRefusalsFailTheStart) {
    TestServiceObject& byKind = TestManager::Get().Register("control.rec", "tarq.rec[0]/unit[0]");
    // The first flag answers AddSession with the interface name, the second AddSession with the
    // kind: here the name is refused and kind 3 accepted.
    byKind.Accept(false, true);
    ASSERT_EQ(Send("START", "tarq.rec[0]/unit[0]", "control.rec"), TarqMessage::RET_OK);
    EXPECT_EQ(byKind.TakeCalls(),
              (Calls{"AddSession(391,control.rec)", "AddSession(391,kind 3)", "Recv(START)"}));

    TestServiceObject& refusing = TestManager::Get().Register("control.rec", "tarq.rec[0]/unit[1]");
    refusing.Accept(false, false);
    EXPECT_EQ(Send("START", "tarq.rec[0]/unit[1]", "control.rec"), TarqMessage::RET_ERROR);
    EXPECT_EQ(m_lastReply, "ERROR.START");
    EXPECT_EQ(refusing.TakeCalls(), (Calls{"AddSession(391,control.rec)", "AddSession(391,kind 3)"}));
    // The earlier object is let go before the new one is asked, so a refusal, unlike an unknown
    // node, costs the session its old binding.
    EXPECT_EQ(byKind.TakeCalls(), Calls{"DeleteSession(391)"});
}

TEST_F(TarqServerSessionControlTest, StopGivesBackAnObjectThatCameWithAnId) {
    // The last argument is the id, 7, that has to turn up in Released once the session gives the
    // object back.
    TestServiceObject& object = TestManager::Get().Register("control.camera", "tarq.cam[0]/unit[0]", 7);
    ASSERT_EQ(Send("START", "tarq.cam[0]/unit[0]"), TarqMessage::RET_OK);
    ASSERT_EQ(Send("STOP"), TarqMessage::RET_OK);
    EXPECT_EQ(TestManager::Get().Released(), std::vector<int>{7});
    // The node is cleared: the next START with it binds again.
    ASSERT_EQ(Send("START", "tarq.cam[0]/unit[0]"), TarqMessage::RET_OK);
    EXPECT_EQ(object.TakeCalls(),
              (Calls{"AddSession(391,control.camera)", "Recv(START)", "Recv(STOP)", "DeleteSession(391)",
                     "AddSession(391,control.camera)", "Recv(START)"}));
}

TEST_F(TarqServerSessionControlTest, EndingWithoutStopGivesBackAnObjectThatCameWithAnId) {
    TestServiceObject& object = TestManager::Get().Register("control.camera", "tarq.cam[0]/unit[0]", 7);
    ASSERT_EQ(Send("START", "tarq.cam[0]/unit[0]"), TarqMessage::RET_OK);
    m_bound.session.Exit();
    EXPECT_EQ(TestManager::Get().Released(), std::vector<int>{7});
    EXPECT_EQ(object.TakeCalls(), (Calls{"AddSession(391,control.camera)", "Recv(START)", "DeleteSession(391)"}));
    m_bound.session.Exit();  // given back once
    EXPECT_EQ(TestManager::Get().Released(), std::vector<int>{7});
}

}  // namespace

namespace {

using namespace session_kit;

class TarqServerSessionControlThreadsTest : public ::testing::Test {
protected:
    Tables m_tables;
};

// The object's thread sends through the session while the connection rebinds it: the transport
// handle is guarded on its own, so neither waits for the other's request and nothing races.
TEST_F(TarqServerSessionControlThreadsTest, ReportsDuringRebindingReachOneOfTheConnections) {
    BoundSession bound;
    TarqTransportSocket other(0, Tables::kRecordingTransport, kHandleReference);
    TestServiceObject& object = TestManager::Get().Register("control.camera", "tarq.cam[0]/unit[0]");
    TarqMessage start = Request("control.camera", "START", {{"node", UtilValue("tarq.cam[0]/unit[0]")}});
    ASSERT_EQ(bound.session.Recv(start), TarqMessage::RET_OK);

    constexpr int kReports = 500;
    std::thread reporter([&] {
        TarqMessage report = Request("control.camera", "REPORT");
        for (int i = 0; i < kReports; ++i) object.Push(report);
    });
    // Even rounds switch to other and odd ones back, so round 499 ends on the first connection.
    for (int i = 0; i < kReports; ++i) bound.session.SetSocket(391, i % 2 ? bound.transport : other);
    // Both Sent lists may be read only after the reporter has finished adding to them.
    reporter.join();
    // The START reply travelled in its own request and is not among the sent messages, so the two
    // lists must add up to exactly 500; a report lost in a switch would lower the sum.
    EXPECT_EQ(bound.Recorder().Sent().size() + RecordingTransport::Of(other).Sent().size(),
              static_cast<size_t>(kReports));
}

}  // namespace
