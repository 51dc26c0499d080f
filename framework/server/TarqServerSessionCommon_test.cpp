/*
 * Checks the session front at three depths: RewriteNode alone, a bound session fed messages
 * directly, and a raw socket client talking through the manager and the text-packet layer. The
 * direct tests read results from the request itself, because replies are written into its values,
 * and from the call lists of registered test objects. Idle-time tests set the clock by hand
 * instead of waiting. The loopback test adds what direct calls can't show: the session number on
 * the wire and the closing of the connection.
 */
#include "framework/server/TarqServerSessionCommon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "framework/server/TarqServerSessionManagerImp.h"
#include "framework/server/testing/ServerSessionTestKit.h"
#include "framework/transport/TarqTransportSocketSsp.h"
#include "framework/transport/TarqTransportSocketTcpWin.h"
#include "framework/transport/testing/FakeSessionManagers.h"
#include "framework/transport/testing/RawSocketPeer.h"
#include "platform/Registry.h"

namespace {

using namespace session_kit;

std::string Text(const TarqMessage& message, const char* path) {
    const char* text = message.GetValues().GetStringPtr(path);
    return text ? text : "<none>";
}

class TarqServerSessionCommonTest : public ::testing::Test {
protected:
    // As a fixture member it is built before the test body runs and outlives the sessions made
    // there.
    Tables m_tables;
};

TEST(TarqServerSessionCommonNodeTest, TheLeadingGroupAndADirectlyFollowingTarqNameBecomeZero) {
    // Covers names with and without an index, an unclosed "[" and texts that stay as they are. In
    // the fourth case "/unit[0]" stands between the names, so "tarq.rec[2]" keeps its index.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"tarq.rec", "tarq.rec[0]"},
        {"tarq.com.kq-r7[2]/unit[1]/ch[0]", "tarq.com.kq-r7[0]/unit[1]/ch[0]"},
        {"tarq.play[1]/tarq.rec[2]/unit[0]", "tarq.play[0]/tarq.rec[0]/unit[0]"},
        {"tarq.play[1]/unit[0]/tarq.rec[2]", "tarq.play[0]/unit[0]/tarq.rec[2]"},
        {"tarq.play[1]/tarq.rec", "tarq.play[0]/tarq.rec[0]"},
        {"tarq.rec[5", "tarq.rec[0]"},
        {"[1]/unit[0]", "[1]/unit[0]"},
        {"", ""},
    };
    for (const auto& [received, rewritten] : cases)
        EXPECT_EQ(TarqServerSessionCommon::RewriteNode(received), rewritten) << received;
}

TEST_F(TarqServerSessionCommonTest, AnUnknownInterfaceIsAnsweredWithTheNodeRewritten) {
    BoundSession bound;
    // "propertyX" begins with a known name but is refused, because "property" must match whole.
    for (const char* interfaceName : {"propertyX", "camera", ""}) {
        TarqMessage request = Request(interfaceName, "GET", {{"node", UtilValue("tarq.rec[3]/unit[1]")}});
        EXPECT_EQ(bound.session.Recv(request), TarqMessage::RET_ERROR) << interfaceName;
        EXPECT_EQ(Command(request), "ERROR");
        EXPECT_EQ(Text(request, "/param/error"), "unknown interface");
        // The rewrite runs before the interface is looked at, so even a refused request carries
        // index 0.
        EXPECT_EQ(Text(request, "/param/node"), "tarq.rec[0]/unit[1]");
    }
    // Without "/interface" as well; and the rewrite never creates a node.
    TarqMessage bare(0, 0, kHandleReference);
    bare.GetValues().PutValue("/command", UtilValue("GET"));
    EXPECT_EQ(bound.session.Recv(bare), TarqMessage::RET_ERROR);
    EXPECT_EQ(Text(bare, "/param/error"), "unknown interface");
    // The path has no id, which shows that the node is absent and not merely empty.
    EXPECT_EQ(bare.GetValues().GetId("/param/node"), -1);
}

TEST_F(TarqServerSessionCommonTest, InterfacesReachTheirTypedSessions) {
    BoundSession bound;
    TestServiceObject& control = TestManager::Get().Register("control.camera", "tarq.rec[0]");
    TestServiceObject& stream = TestManager::Get().Register("stream.video.jpeg", "tarq.rec[0]");

    // The service session refuses this with "ERROR.GET". The command word tells who answered: the
    // front itself writes a bare "ERROR" for an unknown interface.
    TarqMessage service = Request("service", "GET");
    EXPECT_EQ(bound.session.Recv(service), TarqMessage::RET_ERROR);
    EXPECT_EQ(Command(service), "ERROR.GET");

    // The node the peer sent names group 4; the object is registered under group 0.
    TarqMessage start = Request("control.camera", "START", {{"node", UtilValue("tarq.rec[4]")}});
    EXPECT_EQ(bound.session.Recv(start), TarqMessage::RET_OK);
    EXPECT_EQ(Command(start), "OK.START");
    // This node has no index at all; the rewrite adds "[0]", which is the name the object is
    // registered under.
    TarqMessage streamStart = Request("stream.video.jpeg", "START", {{"node", UtilValue("tarq.rec")}});
    EXPECT_EQ(bound.session.Recv(streamStart), TarqMessage::RET_OK);
    // The session is added to the object before START reaches it, and neither object sees the
    // other's request.
    EXPECT_EQ(control.Calls(), (std::vector<std::string>{"AddSession(391,control.camera)", "Recv(START)"}));
    EXPECT_EQ(stream.Calls(), (std::vector<std::string>{"AddSession(391,stream.video.jpeg)", "Recv(START)"}));

    // Answered OK although no property START came before it.
    TarqMessage property = Request("property", "STOP");
    EXPECT_EQ(bound.session.Recv(property), TarqMessage::RET_OK);
    EXPECT_EQ(Command(property), "OK.STOP");
}

TEST_F(TarqServerSessionCommonTest, ACloseEventReachesTheTypedSessionsOnce) {
    BoundSession bound;
    TestServiceObject& stream = TestManager::Get().Register("stream.video.jpeg", "cam[0]");
    TarqMessage start = Request("stream.video.jpeg", "START", {{"node", UtilValue("cam[0]")}});
    ASSERT_EQ(bound.session.Recv(start), TarqMessage::RET_OK);
    // Drops the calls made by START, so the checks below see what the close and the Exit cause and
    // nothing earlier.
    stream.TakeCalls();

    TarqMessage closed(0, 0, kHandleReference);
    closed.SetType(TarqMessage::TYPE_EVENT);
    closed.SetCode(TarqTransportSocket::EVENT_CLOSED);
    EXPECT_EQ(bound.session.Recv(closed), TarqMessage::RET_NO_REPLY);
    // The close stops the stream but leaves the session registered with its object; DeleteSession
    // comes at Exit.
    EXPECT_EQ(stream.TakeCalls(), std::vector<std::string>{"Message(STOP)"});
    // The connection is let go: nothing more reaches the transport.
    TarqMessage report = Request("control.camera", "REPORT");
    EXPECT_FALSE(bound.session.Send(report));

    bound.session.Exit();
    // No second STOP appears here, since the close event has already delivered it.
    EXPECT_EQ(stream.TakeCalls(), std::vector<std::string>{"DeleteSession(391)"});
}

TEST_F(TarqServerSessionCommonTest, TheProbeEndsTheConnectionOnlyAfterMoreThanSixtySeconds) {
    BoundSession bound;
    // Set before the KEEP below, whose Recv stamps 100000. Without that message the idle time
    // would count from the real system tick taken at construction.
    ClockedCommon::Now() = 100000;
    TarqMessage keep = Request("service", "KEEP");
    EXPECT_EQ(bound.session.Recv(keep), TarqMessage::RET_NO_REPLY);

    TarqMessage probe(0, 0, kHandleReference);
    probe.SetType(TarqMessage::TYPE_TIMEOUT_CHECK);
    // 160000 - 100000 is 60000, exactly the limit, and the test for ending is "more than", so the
    // probe finds the session alive.
    ClockedCommon::Now() = 160000;
    EXPECT_EQ(bound.session.Message(probe), 1);
    EXPECT_TRUE(bound.Recorder().Events().empty());

    TarqMessage other(0, 0, kHandleReference);
    // One tick later the idle time is 60001, over the limit, yet a message of another type must
    // not end anything.
    ClockedCommon::Now() = 160001;
    EXPECT_EQ(bound.session.Message(other), 1);  // only probes count
    EXPECT_EQ(bound.session.Message(probe), -1);
    // Exactly one event is recorded, so neither the earlier probe nor the other message told the
    // transport to close.
    EXPECT_EQ(
        bound.Recorder().Events(),
        (std::vector<std::pair<int, int>>{{TarqMessage::TYPE_EVENT, TarqTransportSocket::EVENT_CLOSED}}));

    // Any message refreshes the idle time, events included; the tick may wrap.
    ClockedCommon::Now() = -10;
    TarqMessage connected(0, 0, kHandleReference);
    connected.SetType(TarqMessage::TYPE_EVENT);
    connected.SetCode(TarqTransportSocket::EVENT_CONNECTED);
    EXPECT_EQ(bound.session.Recv(connected), TarqMessage::RET_NO_REPLY);
    // 59990 - (-10) is 60000, at the limit again. The answer is 1 only if the connected event
    // moved the stamp from 100000 to -10.
    ClockedCommon::Now() = 59990;
    EXPECT_EQ(bound.session.Message(probe), 1);
}

TEST_F(TarqServerSessionCommonTest, ServiceLogoutKeepAndOtherCommands) {
    BoundSession bound;
    TarqMessage logout = Request("service", "LOGOUT", {{"node", UtilValue("tarq.rec")}});
    EXPECT_EQ(bound.session.Recv(logout), TarqMessage::RET_OK);
    // The reply type marks it as the last one of the connection; the loopback test below sees the
    // close that follows.
    EXPECT_EQ(logout.GetType(), TarqMessage::TYPE_LAST_REPLY);
    EXPECT_EQ(Command(logout), "OK.LOGOUT");
    EXPECT_EQ(Text(logout, "/interface"), "service");
    // "/param" is left without children, so the node sent with the request is not echoed.
    EXPECT_EQ(logout.GetValues().GetSizeOfChildlen(logout.GetValues().GetId("/param")), 0);

    TarqMessage keep = Request("service", "KEEP");
    EXPECT_EQ(bound.session.Recv(keep), TarqMessage::RET_NO_REPLY);

    // "service.x" reaches the service session by its prefix, and the reply names the interface as
    // plain "service".
    TarqMessage other = Request("service.x", "EXECUTE", {{"name", UtilValue("a")}});
    EXPECT_EQ(bound.session.Recv(other), TarqMessage::RET_ERROR);
    EXPECT_EQ(Command(other), "ERROR.EXECUTE");
    EXPECT_EQ(Text(other, "/interface"), "service");
    EXPECT_EQ(other.GetValues().GetId("/param/name"), -1);
    EXPECT_TRUE(bound.Recorder().Sent().empty());  // replies go back through the transport's caller
}

TEST_F(TarqServerSessionCommonTest, LogoutWaitsTheTuningValueBeforeItReplies) {
    platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\Tarq\\" + Tables::ProgramName() + "\\conf")
        .WriteDword("TarqServerSessionService.logoutWaitTime", 200);
    BoundSession bound;  // its service session reads the value when it is made
    TarqMessage logout = Request("service", "LOGOUT");
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(bound.session.Recv(logout), TarqMessage::RET_OK);
    // Only the lower bound is checked, because a busy machine may stretch the wait but must not
    // shorten it.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(200));
    EXPECT_EQ(Command(logout), "OK.LOGOUT");
}

}  // namespace

namespace {

using namespace session_kit;

// Through the real text-packet layer: a raw socket client, the server-session manager, the common
// session and its typed sessions.
class TarqServerSessionLoopbackTest : public ::testing::Test {
protected:
    platform::Socket Accept() {
        platform::SocketAddress address;
        // Listen, connect and accept run on one thread, so the connection waits in the listener's
        // queue until Accept takes it.
        platform::Socket listener = raw_peer::Listen(address);
        platform::Socket peer = raw_peer::Connect(address);
        TarqTransportSocket transport(0, TarqTransportSocket::TYPE_SSP, kHandleReference);
        // EXPECT is used because the ASSERT macros return without a value and can't stand in a
        // function that returns a socket.
        EXPECT_TRUE(TarqTransportSocketBody::Of(transport)->SetSocket(listener.Accept(false)));
        EXPECT_TRUE(TarqServerSessionManager().AddTransportSocket(transport));
        return peer;
    }

    // One packet of the server's, up to its empty line.
    static std::string Packet(platform::Socket& peer) {
        std::string packet;
        // Reads one byte at a time so that nothing after the empty line is taken from the next
        // packet. When no data comes, the partial text is returned and the caller's check fails
        // showing it.
        while (packet.find("\r\n\r\n") == std::string::npos && raw_peer::WaitReadable(peer))
            packet += raw_peer::RecvExactly(peer, 1);
        return packet;
    }

    // Members are built in this order and destroyed in reverse, so the tables outlive the entries
    // declared after them.
    Tables m_tables;
    BaseFactoryEntry<TarqTransportSocketTcpWin> m_tcp{false, 0, TarqTransportSocket::TYPE_TCP, 0};
    BaseFactoryEntry<TarqTransportSocketSsp> m_ssp{false, 0, TarqTransportSocket::TYPE_SSP, 0};
    TarqClientSessionManagerFactory m_clientTable{1};
    BaseFactoryEntry<fake_sessions::ClientManager> m_client{false, 0, 0, 0};
    TarqServerSessionManagerFactory m_managerTable{1};
    BaseFactoryEntry<TarqServerSessionManagerImp> m_manager{false, 0, 0, 0};
};

TEST_F(TarqServerSessionLoopbackTest, RepliesTravelBackAndLogoutEndsTheConnection) {
    platform::Socket peer = Accept();
    // The first request has no session number; the server picks one and puts it in the reply, and
    // the later requests must quote it.
    ASSERT_TRUE(raw_peer::SendAll(peer, "SSP/1.0 GET service user=\"u\"\r\n\r\n"));
    std::smatch match;
    std::string reply = Packet(peer);
    ASSERT_TRUE(std::regex_match(reply, match, std::regex(R"(SSP/1\.0/(\d+) ERROR\.GET service\r\n\r\n)")))
        << reply;
    // Copied out at once: match holds iterators into reply, which the next Packet call overwrites.
    const std::string number = match[1];

    ASSERT_TRUE(
        raw_peer::SendAll(peer, "SSP/1.0/" + number + " GET camera node=\"tarq.rec[3]/unit[1]\"\r\n\r\n"));
    reply = Packet(peer);
    // The start of the packet is checked as a prefix and the parameters by separate searches, so
    // their order doesn't matter.
    EXPECT_EQ(reply.rfind("SSP/1.0/" + number + " ERROR camera ", 0), 0u) << reply;
    EXPECT_NE(reply.find("node=\"tarq.rec[0]/unit[1]\""), std::string::npos) << reply;
    EXPECT_NE(reply.find("error=\"unknown interface\""), std::string::npos) << reply;

    ASSERT_TRUE(raw_peer::SendAll(peer, "SSP/1.0/" + number + " LOGOUT service user=\"u\"\r\n\r\n"));
    // Everything up to the close: the reply alone, without the request's parameters.
    EXPECT_EQ(raw_peer::RecvAll(peer), "SSP/1.0/" + number + " OK.LOGOUT service\r\n\r\n");
}

}  // namespace
