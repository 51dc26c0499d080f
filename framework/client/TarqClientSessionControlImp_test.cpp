#include "framework/client/TarqClientSessionControlImp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "framework/client/testing/ClientSessionTestTables.h"
#include "framework/transport/TarqPacketCodec.h"
#include "framework/transport/testing/RawSocketPeer.h"
#include "platform/Clock.h"
#include "platform/MachineRoot.h"

namespace {

// The tables a control session needs: those of every client session and the control-session
// table; and the service-list files of the test.
class ClientTables {
public:
    std::filesystem::path Host(const std::string& relative) const {
        return platform::MachineRoot() / "drive_c" / relative;
    }
    void Write(const std::string& relative, const std::string& elements) const {
        std::filesystem::create_directories(Host(relative).parent_path());
        std::ofstream(Host(relative), std::ios::binary)
            << "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<values>\r\n" << elements << "</values>\r\n";
    }

private:
    ClientSessionTestTables m_tables;
    TarqClientSessionControlFactory m_controlTable{4};
    BaseFactoryEntry<TarqClientSessionControlImp> m_control{false, 0, 0, 0};
};

const char* const kConf = "Program Files/Korrin/Tarq/conf/tarq.discovery_config.xml";
const char* const kCache = "ProgramData/Korrin/Tarq/conf/tarq.discovery_cache.xml";

std::string Entry(const std::string& name, int group, const std::string& extra) {
    return "<_service><name value=\"" + name + "\"/><group type=\"long\" value=\"" + std::to_string(group) +
           "\"/>" + extra + "</_service>\r\n";
}
std::string Address(const std::string& ip, int port) {
    return (ip.empty() ? "" : "<ip value=\"" + ip + "\"/>") + "<port type=\"long\" value=\"" + std::to_string(port) +
           "\"/>";
}

// A packet received by the peer.
struct Packet {
    std::string command;
    std::string interfaceName;
    std::map<std::string, std::string> params;
    std::string Param(const char* name) const {
        auto found = params.find(name);
        return found == params.end() ? "<none>" : found->second;
    }
};

// The server end, played by a plain socket: accepts the session's connections, cuts what it
// receives into packets and answers with hand-written text packets.
class Peer : private TarqPacketCodec::Sink {
public:
    Peer() { Listen(0); }

    int Port() const { return m_address.port; }
    bool Accept() {
        if (!raw_peer::WaitReadable(m_listener)) return false;
        m_connection = m_listener.Accept(false);
        m_reader.Clear();
        m_packets.clear();
        return m_connection.IsValid();
    }
    // The next packet (KEEP skipped unless asked for); an empty command after ten seconds.
    Packet Next(bool skipKeep = true) {
        for (;;) {
            while (m_packets.empty()) {
                if (!raw_peer::WaitReadable(m_connection)) return {};
                char buffer[4096];
                const int64_t n = m_connection.Recv(buffer, sizeof buffer);
                if (n <= 0) return {};
                BaseMemoryBlock block(static_cast<int>(n), 0, kHandleReference);
                std::memcpy(block.GetTop(), buffer, static_cast<size_t>(n));
                block.SetData(block.GetTop(), static_cast<int>(n));
                m_reader.Append(block);
                while (m_reader.Run(*this) == TarqPacketCodec::RunResult::kMore) {
                }
            }
            Packet packet = std::move(m_packets.front());
            m_packets.pop_front();
            if (!(skipKeep && packet.command == "KEEP")) return packet;
        }
    }
    bool Reply(const std::string& line) { return raw_peer::SendAll(m_connection, "SSP/1.0/77 " + line + "\r\n\r\n"); }
    void Drop() { m_connection.Close(); }
    // The session closed the connection (whatever else came first is dropped); false after
    // ten seconds without the close.
    bool Closed() {
        for (;;) {
            if (!raw_peer::WaitReadable(m_connection)) return false;
            char buffer[4096];
            if (m_connection.Recv(buffer, sizeof buffer) <= 0) return true;
        }
    }
    // A restart of the peer on the same port: the listener goes and comes back, then the old
    // connection ends.
    void Restart() {
        m_listener.Close();
        Listen(m_address.port);
        m_connection.Close();
    }

private:
    void Listen(uint16_t port) {
        m_listener = platform::Socket();
        m_listener.Create(platform::SocketType::kStream, false);
        m_listener.SetReuseAddress(true);
        m_listener.Bind(platform::SocketAddress{platform::kLoopbackAddress, port});
        m_listener.GetLocalAddress(m_address);
        m_listener.Listen(4);
    }
    bool OnPacket(TarqMessage& message) override {
        Packet packet;
        UtilValues values = message.GetValues();
        const int param = values.GetId("/param");
        for (int id = param < 0 ? -1 : values.GetChildId(param, 0); id >= 0; id = values.GetNextChildId(id)) {
            const char* text = values.GetStringPtr(id, nullptr);
            packet.params[values.GetNodeName(id).ToStdString()] = text ? text : "";
        }
        const char* command = message.GetValues().GetStringPtr("/command");
        const char* interfaceName = message.GetValues().GetStringPtr("/interface");
        packet.command = command ? command : "";
        packet.interfaceName = interfaceName ? interfaceName : "";
        m_packets.push_back(std::move(packet));
        return true;
    }

    platform::SocketAddress m_address;
    platform::Socket m_listener;
    platform::Socket m_connection;
    TarqPacketCodec m_reader;
    std::deque<Packet> m_packets;
};

// An owner that keeps the command words of what reaches it.
class Owner : public BaseMessagingObject {
public:
    int Message(TarqMessage& message, int) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        const char* command = message.GetValues().GetStringPtr("/command");
        const char* value = message.GetValues().GetStringPtr("/param/value");
        m_received.push_back(std::string(command ? command : "") + (value ? std::string(" ") + value : ""));
        return 2;
    }
    std::vector<std::string> Received() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_received;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_received;
};

std::string Text(const UtilValue& value) { return value.IsNull() ? "" : value.GetString().ToStdString(); }

bool Logged(const std::string& text) {
    for (const RecordingLogWriter::Entry& entry : TransportTestTables::Recorder().Entries())
        if (entry.text2.find(text) != std::string::npos) return true;
    return false;
}

class ControlSessionTest : public ::testing::Test {
protected:
    // A session connected to the peer and started on "control.test" (KEEP after "OK.START").
    void StartSession() {
        m_session.SetClient(&m_owner, 5);
        ASSERT_TRUE(m_session.SetTargetAddress("127.0.0.1", m_peer.Port(), "tarq.testsvc[0]/a", nullptr, nullptr,
                                               300, -1));
        auto started = std::async(std::launch::async, [&] { return m_session.StartControl("control.test", false, 8000); });
        ASSERT_TRUE(m_peer.Accept());
        Packet start = m_peer.Next();
        ASSERT_EQ(start.command, "START");
        EXPECT_EQ(start.interfaceName, "control.test");
        EXPECT_EQ(start.Param("node"), "tarq.testsvc[0]/a");
        EXPECT_EQ(start.Param("timeout"), "300");
        ASSERT_TRUE(m_peer.Reply("OK.START control.test id=7"));
        ASSERT_TRUE(started.get());
        EXPECT_EQ(m_peer.Next(false).command, "KEEP");
    }

    ClientTables m_tables;
    Peer m_peer;
    Owner m_owner;
    TarqClientSessionControl m_session{0, 0, kHandleReference};
};

TEST_F(ControlSessionTest, StartGetSetStopComeBackInOrderAndExitLogsOut) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    EXPECT_EQ(m_session.GetId(0), 7);

    auto got = std::async(std::launch::async, [&] { return Text(m_session.GetControl("mode", true, 8000)); });
    Packet get = m_peer.Next();
    ASSERT_EQ(get.command, "GET");
    EXPECT_EQ(get.Param("name"), "mode");
    EXPECT_EQ(get.Param("observe"), "true");
    ASSERT_TRUE(m_peer.Reply("OK.GET control.test name=mode value=\"on\""));
    EXPECT_EQ(got.get(), "on");

    auto set = std::async(std::launch::async, [&] { return m_session.SetControl("mode", UtilValue("off"), 8000); });
    Packet setPacket = m_peer.Next();
    ASSERT_EQ(setPacket.command, "SET");
    EXPECT_EQ(setPacket.Param("value"), "off");
    ASSERT_TRUE(m_peer.Reply("ERROR.SET control.test"));
    EXPECT_FALSE(set.get());

    auto stopped = std::async(std::launch::async, [&] { return m_session.StopControl(8000); });
    EXPECT_EQ(m_peer.Next().command, "STOP");
    ASSERT_TRUE(m_peer.Reply("OK.STOP control.test"));
    EXPECT_TRUE(stopped.get());

    auto exited = std::async(std::launch::async, [&] { return m_session.ExitTarget(8000); });
    Packet logout = m_peer.Next();
    EXPECT_EQ(logout.command, "LOGOUT");
    EXPECT_EQ(logout.interfaceName, "service");
    m_peer.Reply("OK.LOGOUT service");
    m_peer.Drop();
    EXPECT_TRUE(exited.get());
}

// A reply that comes after its request timed out goes to the owner and is never the answer to
// the next request; a reply for another command or interface ends no wait; a reply without a
// value gives the empty value, not the previous one.
TEST_F(ControlSessionTest, OnlyTheAwaitedReplyEndsAWait) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    EXPECT_EQ(Text(m_session.GetControl("a", false, 300)), "");
    ASSERT_EQ(m_peer.Next().Param("name"), "a");

    auto second = std::async(std::launch::async, [&] { return Text(m_session.GetControl("b", false, 8000)); });
    ASSERT_EQ(m_peer.Next().Param("name"), "b");
    ASSERT_TRUE(m_peer.Reply("OK.GET control.test value=late"));
    ASSERT_TRUE(m_peer.Reply("OK.GET control.other value=otherInterface"));
    ASSERT_TRUE(m_peer.Reply("OK.SET control.test value=otherCommand"));
    ASSERT_TRUE(m_peer.Reply("OK.GET control.test value=fresh"));
    EXPECT_EQ(second.get(), "fresh");

    auto third = std::async(std::launch::async, [&] { return m_session.GetControl("c", false, 8000); });
    ASSERT_EQ(m_peer.Next().Param("name"), "c");
    ASSERT_TRUE(m_peer.Reply("OK.GET control.test"));
    UtilValue empty = third.get();
    EXPECT_EQ(Text(empty), "");

    const std::vector<std::string> expected{"OK.GET late", "OK.GET otherInterface", "OK.SET otherCommand"};
    for (int waited = 0; m_owner.Received().size() < expected.size() && waited < 5000; waited += 10)
        platform::SleepMilliseconds(10);
    EXPECT_EQ(m_owner.Received(), expected);
}

// The reply to a send-only request, and to a waited one that a newer request superseded after
// it was sent, goes to the owner, not to the newer request that waits.
TEST_F(ControlSessionTest, RepliesOfRequestsNobodyWaitsForGoToTheOwner) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    EXPECT_TRUE(m_session.GetControl("a", false, 0).IsNull());
    ASSERT_EQ(m_peer.Next().Param("name"), "a");
    auto superseded = std::async(std::launch::async, [&] { return Text(m_session.GetControl("b", false, 8000)); });
    ASSERT_EQ(m_peer.Next().Param("name"), "b");
    auto waiting = std::async(std::launch::async, [&] { return Text(m_session.GetControl("c", false, 8000)); });
    EXPECT_EQ(superseded.get(), "");
    ASSERT_EQ(m_peer.Next().Param("name"), "c");
    ASSERT_TRUE(m_peer.Reply("OK.GET control.test value=forA"));
    ASSERT_TRUE(m_peer.Reply("OK.GET control.test value=forB"));
    ASSERT_TRUE(m_peer.Reply("OK.GET control.test value=forC"));
    EXPECT_EQ(waiting.get(), "forC");
    const std::vector<std::string> expected{"OK.GET forA", "OK.GET forB"};
    for (int waited = 0; m_owner.Received().size() < expected.size() && waited < 5000; waited += 10)
        platform::SleepMilliseconds(10);
    EXPECT_EQ(m_owner.Received(), expected);
}

// Requests made before the start wait in their own slots with their own parameters.
TEST_F(ControlSessionTest, EachPendingRequestKeepsItsOwnParameters) {
    ASSERT_TRUE(m_session.SetTargetAddress("127.0.0.1", m_peer.Port(), "tarq.testsvc[0]/a", nullptr, nullptr, -1, -1));
    UtilValues getParams(0, 0, kHandleNewValue);
    getParams.PutValue("/range", UtilValue("all"));
    // The request wakes the machine, which connects; the session is not started, so it waits.
    EXPECT_TRUE(m_session.GetControl(getParams, false, 0));
    ASSERT_TRUE(m_peer.Accept());
    EXPECT_TRUE(Logged("GetControl send timeout"));
    EXPECT_TRUE(m_session.SetControl("n", UtilValue("v"), 0));

    EXPECT_TRUE(m_session.StartControl("control.test", true, 0));
    Packet start = m_peer.Next();
    ASSERT_EQ(start.command, "START");
    EXPECT_EQ(start.Param("static"), "true");
    EXPECT_EQ(start.Param("timeout"), "<none>");
    ASSERT_TRUE(m_peer.Reply("OK.START control.test"));
    Packet get = m_peer.Next();
    ASSERT_EQ(get.command, "GET");
    EXPECT_EQ(get.Param("range"), "all");
    Packet set = m_peer.Next();
    ASSERT_EQ(set.command, "SET");
    EXPECT_EQ(set.Param("name"), "n");
    EXPECT_EQ(set.Param("value"), "v");
    EXPECT_EQ(set.Param("range"), "<none>");
}

// An idle started session sends KEEP at each period of its thread, without any wake.
TEST_F(ControlSessionTest, AnIdleStartedSessionKeepsAliveEveryPeriod) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    EXPECT_EQ(m_peer.Next(false).command, "KEEP");
}

// StartControl on a started session answers at once and sends no START: the session goes on
// with the interface it started with.
TEST_F(ControlSessionTest, StartControlOnAStartedSessionSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    EXPECT_TRUE(m_session.StartControl("control.other", true, 8000));
    EXPECT_TRUE(m_session.GetControl("mode", false, 0).IsNull());
    Packet get = m_peer.Next();
    EXPECT_EQ(get.command, "GET");
    EXPECT_EQ(get.interfaceName, "control.test");
}

// A new node while started: the old connection is closed without waiting for "OK.STOP", then
// the session connects for the new node and starts again.
TEST_F(ControlSessionTest, ANewNodeWhileStartedClosesTheOldPeerAndStartsOnTheNew) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    ASSERT_TRUE(m_session.SetTargetAddress("127.0.0.1", m_peer.Port(), "tarq.testsvc[0]/b", nullptr, nullptr, 300,
                                           -1));
    EXPECT_TRUE(m_peer.Closed());
    ASSERT_TRUE(m_peer.Accept());
    Packet start = m_peer.Next();
    ASSERT_EQ(start.command, "START");
    EXPECT_EQ(start.Param("node"), "tarq.testsvc[0]/b");
    ASSERT_TRUE(m_peer.Reply("OK.START control.test"));
    EXPECT_EQ(m_peer.Next(false).command, "KEEP");
}

// The STOP queued just before that close reaches the old peer.
TEST_F(ControlSessionTest, ANewNodeWhileStartedSendsStopToTheOldPeer) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    ASSERT_TRUE(m_session.SetTargetAddress("127.0.0.1", m_peer.Port(), "tarq.testsvc[0]/b", nullptr, nullptr, 300,
                                           -1));
    Packet stop = m_peer.Next();
    EXPECT_EQ(stop.command, "STOP");
    EXPECT_EQ(stop.interfaceName, "control.test");
}

// ExitTarget(0) on a started session answers at once; the machine still stops, logs out and,
// when the peer does not close, closes by itself.
TEST_F(ControlSessionTest, ExitTargetWithoutWaitStillStopsLogsOutAndCloses) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    EXPECT_TRUE(m_session.ExitTarget(0));
    EXPECT_EQ(m_peer.Next().command, "STOP");
    ASSERT_TRUE(m_peer.Reply("OK.STOP control.test"));
    Packet logout = m_peer.Next();
    EXPECT_EQ(logout.command, "LOGOUT");
    EXPECT_EQ(logout.interfaceName, "service");
    EXPECT_TRUE(m_peer.Closed());
}

// Exit waits for the close up to 5000 ms whatever commandTimeout was: a peer that closes a
// while after STOP releases it with true.
TEST_F(ControlSessionTest, ExitWaitsFiveSecondsWhateverTheCommandTimeout) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    ASSERT_TRUE(m_session.SetTimeout(1));
    auto exited = std::async(std::launch::async, [&] { return m_session.Exit(); });
    EXPECT_EQ(m_peer.Next().command, "STOP");
    platform::SleepMilliseconds(300);
    m_peer.Drop();
    EXPECT_TRUE(exited.get());
    for (const RecordingLogWriter::Entry& entry : TransportTestTables::Recorder().Entries())
        EXPECT_FALSE(entry.text == "ExitTarget" && entry.text2 == "timeout Error");
}

// After ReInit the session works as a new one: its target connects and starts again.
TEST_F(ControlSessionTest, AReinitialisedSessionConnectsAndStartsAgain) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    TarqClientSessionControlImp* body = TarqClientSessionControlImp::Of(m_session);
    ASSERT_NE(body, nullptr);
    ASSERT_TRUE(body->ReInit(0));
    EXPECT_TRUE(m_peer.Closed());
    ASSERT_TRUE(m_session.SetTargetAddress("127.0.0.1", m_peer.Port(), "tarq.testsvc[0]/a", nullptr, nullptr, 300, -1));
    EXPECT_TRUE(m_session.StartControl("control.test", false, 0));
    ASSERT_TRUE(m_peer.Accept());
    EXPECT_EQ(m_peer.Next().command, "START");
}

TEST_F(ControlSessionTest, ReconnectsAndStartsAgainAfterADropAndAPeerRestart) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart);
        if (restart)
            m_peer.Restart();
        else
            m_peer.Drop();
        ASSERT_TRUE(m_peer.Accept());
        Packet start = m_peer.Next();
        EXPECT_EQ(start.command, "START");
        EXPECT_EQ(start.interfaceName, "control.test");
        ASSERT_TRUE(m_peer.Reply("OK.START control.test"));
        EXPECT_EQ(m_peer.Next(false).command, "KEEP");
    }
}

// ---- service list ----

class ServiceListTest : public ::testing::Test {
protected:
    ClientTables m_tables;
};

TEST_F(ServiceListTest, GroupsAndRedirectsResolve) {
    m_tables.Write(kConf, "<unit><groupNum type=\"long\" value=\"5\"/></unit><serviceList>\r\n" +
                              Entry("A", 0, Address("10.0.0.1", 1001)) + Entry("B", 2, Address("10.0.0.9", 1009)) +
                              Entry("B", 1, "<redirect type=\"long\" value=\"2\"/>" + Address("10.0.0.2", 1002)) +
                              Entry("B", 2, Address("10.0.0.3", 1003)) +
                              Entry("C", 0, "<redirect type=\"long\" value=\"5\"/>" + Address("10.0.0.4", 1004)) +
                              Entry("D", 0, Address("", 1005)) + Entry("D", 0, Address("10.0.0.6", 1006)) +
                              Entry("E", 0, Address("", 1007)) + "</serviceList>\r\n");
    TarqClientSessionManagerImp manager(0);
    struct Case {
        const char* name;
        int group;
        const char* ip;
        int port;
    };
    for (const Case& c : {Case{"A", 0, "10.0.0.1", 1001}, Case{"B", 1, "10.0.0.3", 1003}, Case{"B", 2, "10.0.0.9", 1009},
                          Case{"C", 0, "10.0.0.4", 1004}, Case{"D", 0, "10.0.0.6", 1006}, Case{"E", 0, "", 1007},
                          Case{"A", 1, "", -1}, Case{"a", 0, "", -1}}) {
        SCOPED_TRACE(std::string(c.name) + std::to_string(c.group));
        int port = -1;
        EXPECT_EQ(manager.getIpAndPort(c.name, c.group, "", &port).ToStdString(), c.ip);
        EXPECT_EQ(port, c.port);
    }
}

TEST_F(ServiceListTest, WithoutAUnitGroupNoRedirectIsFollowedAndTheCacheWins) {
    m_tables.Write(kConf, "<serviceList>" + Entry("B", 1, "<redirect type=\"long\" value=\"2\"/>" +
                                                         Address("10.0.0.2", 1002)) +
                              "</serviceList>");
    {
        TarqClientSessionManagerImp manager(0);
        int port = -1;
        EXPECT_EQ(manager.getIpAndPort("B", 1, "", &port).ToStdString(), "10.0.0.2");
    }
    m_tables.Write(kCache, "<serviceList>" + Entry("Z", 0, Address("10.0.0.8", 1008)) + "</serviceList>");
    TarqClientSessionManagerImp manager(0);
    int port = -1;
    EXPECT_EQ(manager.getIpAndPort("B", 1, "", &port).ToStdString(), "");
    EXPECT_EQ(manager.getIpAndPort("Z", 0, "", &port).ToStdString(), "10.0.0.8");
}

TEST_F(ServiceListTest, AFileThatAppearsAfterAFailedLookupIsPickedUp) {
    TarqClientSessionManagerImp manager(0);
    int port = -1;
    EXPECT_EQ(manager.getIpAndPort("A", 0, "", &port).ToStdString(), "");
    EXPECT_TRUE(Logged("service list file not found"));
    EXPECT_TRUE(Logged("getIpAndPort error"));
    m_tables.Write(kConf, "<serviceList>" + Entry("A", 0, Address("10.0.0.1", 1001)) + "</serviceList>");
    // The failed lookup made the reload thread read again; it found no file yet, so fail once
    // more to trigger the reload that sees it.
    std::string ip;
    for (int tries = 0; tries < 500 && ip.empty(); ++tries) {
        ip = manager.getIpAndPort("A", 0, "", &port).ToStdString();
        if (ip.empty()) platform::SleepMilliseconds(20);
    }
    EXPECT_EQ(ip, "10.0.0.1");
    EXPECT_EQ(port, 1001);
}

// A session whose service is found only once the list has it connects without a new target.
TEST_F(ServiceListTest, ASessionConnectsOnceTheListNamesItsService) {
    Peer peer;
    TarqClientSessionControl session(0, 0, kHandleReference);
    ASSERT_TRUE(session.SetTarget("tarq.late[0]", nullptr, nullptr, -1, -1));
    m_tables.Write(kConf, "<serviceList>" + Entry("tarq.late", 0, Address("127.0.0.1", peer.Port())) +
                              "</serviceList>");
    EXPECT_TRUE(session.StartControl("control.test", false, 0));
    ASSERT_TRUE(peer.Accept());
    Packet start = peer.Next();
    EXPECT_EQ(start.command, "START");
    EXPECT_EQ(start.Param("node"), "tarq.late[0]");
}

}  // namespace
