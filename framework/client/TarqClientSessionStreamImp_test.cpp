#include "framework/client/TarqClientSessionStreamImp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/client/testing/ClientSessionTestTables.h"
#include "framework/transport/testing/RawSocketPeer.h"
#include "platform/Clock.h"
#include "tests/system/testing/SspPacketPeer.h"

namespace {

// The tables of ClientSessionTestTables and the stream-session table.
class StreamTables {
private:
    ClientSessionTestTables m_client;
    TarqClientSessionStreamFactory m_streamTable{4};
    BaseFactoryEntry<TarqClientSessionStreamImp> m_stream{false, 0, 0, 0};
};

// The server end, played by plain sockets: a listener on a free loopback port and the
// connection the session opened last, read without the project's codec.
class Server {
public:
    Server() : m_listener(raw_peer::Listen(m_address)) {}

    int Port() const { return m_address.port; }
    bool Accept() {
        if (!raw_peer::WaitReadable(m_listener)) return false;
        m_connection = ssp_peer::Peer();
        m_connection.Socket() = m_listener.Accept(false);
        return m_connection.Socket().IsValid();
    }
    // The next packet, KEEP included; nullopt when none came within ten seconds.
    std::optional<ssp_peer::Packet> Next() { return m_connection.Read(); }
    // The next packet that is not a KEEP.
    std::optional<ssp_peer::Packet> NextCommand() {
        for (;;) {
            std::optional<ssp_peer::Packet> packet = Next();
            if (!packet || packet->command != "KEEP") return packet;
        }
    }
    bool Reply(const std::string& line) { return m_connection.Send("SSP/1.0/77 " + line + "\r\n\r\n"); }
    bool Frame(int seq, const std::string& payload) {
        return m_connection.Send("SSP/1.0/77 DATA stream.video.jpeg seq=" + std::to_string(seq) + "\r\n length=" +
                                 std::to_string(payload.size()) + "\r\n" + payload + "\r\n\r\n");
    }
    void Drop() { m_connection.Socket().Close(); }

private:
    platform::SocketAddress m_address;
    platform::Socket m_listener;
    ssp_peer::Peer m_connection;
};

// What reached the owner: "/param/seq" and the payload size of frames, "/param/error" of the
// blank messages.
struct Delivery {
    std::string interfaceName;
    std::string seq;
    std::string error;
    int dataSize = 0;
};

class Owner : public BaseMessagingObject {
public:
    int Message(TarqMessage& message, int argument) override {
        UtilValues values = message.GetValues();
        auto text = [&](const char* path) {
            const char* value = values.GetStringPtr(path);
            return std::string(value ? value : "");
        };
        std::unique_lock<std::mutex> guard(m_mutex);
        EXPECT_EQ(text("/command"), "DATA");
        EXPECT_EQ(argument, 5);
        m_received.push_back({text("/interface"), text("/param/seq"), text("/param/error"),
                              message.GetData().IsNull() ? 0 : message.GetData().GetSize()});
        m_changed.notify_all();
        m_changed.wait(guard, [&] { return !m_holding; });
        return 2;
    }
    // From now on each delivery, once recorded, stays inside Message until ReleaseDeliveries.
    void HoldDeliveries() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_holding = true;
    }
    void ReleaseDeliveries() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_holding = false;
        m_changed.notify_all();
    }
    // What arrived once `count` messages are there, or after ten seconds.
    std::vector<Delivery> WaitFor(size_t count) {
        std::unique_lock<std::mutex> guard(m_mutex);
        m_changed.wait_for(guard, std::chrono::seconds(10), [&] { return m_received.size() >= count; });
        return m_received;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Delivery> m_received;
    bool m_holding = false;
};

UtilValues Tree(const std::vector<std::pair<const char*, UtilValue>>& leaves) {
    UtilValues tree(0, 0, kHandleNewValue);
    for (const auto& leaf : leaves) tree.PutValue(leaf.first, leaf.second);
    return tree;
}

class StreamSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_session.SetClient(&m_owner, 5));
        ASSERT_TRUE(m_session.SetTargetAddress("127.0.0.1", m_server.Port(), "tarq.testsvc[0]/cam", nullptr,
                                               nullptr, 300, -1));
    }
    // START from the session, answered with "OK.START".
    ssp_peer::Packet AcceptStart() {
        EXPECT_TRUE(m_server.Accept());
        std::optional<ssp_peer::Packet> start = m_server.NextCommand();
        EXPECT_TRUE(start && start->command == "START");
        EXPECT_TRUE(m_server.Reply("OK.START " + (start ? start->interfaceName : std::string())));
        return start.value_or(ssp_peer::Packet{});
    }

    StreamTables m_tables;
    Server m_server;
    Owner m_owner;
    TarqClientSessionStream m_session{0, 0, kHandleReference};
};

// The parameter tree goes with every START, the one after a lost connection included, so the
// stream keeps its "realTime" and its other parameters; frames reach the owner only between
// "OK.START" and StopStream; the end is STOP, then LOGOUT.
TEST_F(StreamSessionTest, EveryStartCarriesTheTreeAndFramesReachTheOwnerUntilStop) {
    ASSERT_TRUE(m_session.StartVideoStream("stream.video.jpeg", 10, 3,
                                           Tree({{"/realTime", UtilValue(false)}, {"/quality", UtilValue("high")}})));
    for (int connection = 0; connection < 2; ++connection) {
        SCOPED_TRACE(connection);
        ASSERT_TRUE(m_server.Accept());
        std::optional<ssp_peer::Packet> start = m_server.NextCommand();
        ASSERT_TRUE(start);
        EXPECT_EQ(start->command, "START");
        EXPECT_EQ(start->interfaceName, "stream.video.jpeg");
        EXPECT_EQ(start->Param("id"), "3");
        EXPECT_EQ(start->Param("node"), "tarq.testsvc[0]/cam");
        EXPECT_EQ(start->Param("rate"), "10");
        EXPECT_EQ(start->Param("timeout"), "300");
        EXPECT_EQ(start->Param("realTime"), "false");
        EXPECT_EQ(start->Param("quality"), "high");
        EXPECT_FALSE(start->Has("sampleRate") || start->Has("receive"));
        // A frame before the first "OK.START" is not passed on.
        if (connection == 0) {
            ASSERT_TRUE(m_server.Frame(0, "early"));
        }
        ASSERT_TRUE(m_server.Reply("OK.START stream.video.jpeg"));
        ASSERT_TRUE(m_server.Frame(10 * connection + 1, "hello"));
        if (connection == 0) {
            std::optional<ssp_peer::Packet> ratio = m_server.NextCommand();
            ASSERT_TRUE(ratio);
            EXPECT_EQ(ratio->command, "SET");
            EXPECT_TRUE(ratio->Has("ratio"));
            m_server.Drop();
        }
    }
    const std::vector<Delivery> frames = m_owner.WaitFor(2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].seq, "1");
    EXPECT_EQ(frames[1].seq, "11");
    EXPECT_EQ(frames[1].dataSize, 5);
    EXPECT_EQ(frames[1].interfaceName, "stream.video.jpeg");

    ASSERT_TRUE(m_session.StopStream());
    std::optional<ssp_peer::Packet> stop = m_server.NextCommand();
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->command, "STOP");
    EXPECT_EQ(stop->interfaceName, "stream.video.jpeg");
    // Sent after StopStream: dropped, though it comes before "OK.STOP".
    ASSERT_TRUE(m_server.Frame(99, "late"));
    ASSERT_TRUE(m_server.Reply("OK.STOP stream.video.jpeg"));
    auto exited = std::async(std::launch::async, [&] { return m_session.ExitTarget(8000); });
    std::optional<ssp_peer::Packet> logout = m_server.NextCommand();
    ASSERT_TRUE(logout);
    EXPECT_EQ(logout->command, "LOGOUT");
    EXPECT_EQ(logout->interfaceName, "service");
    m_server.Drop();
    EXPECT_TRUE(exited.get());
    EXPECT_EQ(m_owner.WaitFor(0).size(), 2u);
}

// What START carries and what keeps a started stream alive, per kind of request.
TEST_F(StreamSessionTest, StartParametersAndKeepAlivePerStreamKind) {
    struct Case {
        const char* name;
        bool audio;
        const char* interfaceName;
        int rateOrSampleRate;
        int id;
        bool receive;
        std::vector<std::pair<const char*, const char*>> present;
        std::vector<const char*> absent;
        const char* keepAlive;
    };
    const Case cases[] = {
        {"audio out", true, "stream.audio.g711.out", 8000, -1, false,
         {{"node", "tarq.testsvc[0]/cam"}, {"sampleRate", "8000"}, {"timeout", "300"}},
         {"id", "rate", "receive"}, "KEEP"},
        {"audio in, receiving", true, "stream.audio.g711.in", 0, 2, true, {{"id", "2"}, {"receive", "true"}},
         {"rate", "sampleRate"}, "KEEP"},
        {"video without rate or id", false, "stream.video.jpeg", 0, -1, false, {{"timeout", "300"}},
         {"id", "rate", "sampleRate", "receive"}, "SET"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.audio)
            ASSERT_TRUE(m_session.StartAudioStream(c.interfaceName, c.id, c.receive, c.rateOrSampleRate));
        else
            ASSERT_TRUE(m_session.StartVideoStream(c.interfaceName, c.rateOrSampleRate, c.id));
        const ssp_peer::Packet start = AcceptStart();
        EXPECT_EQ(start.interfaceName, c.interfaceName);
        for (const auto& [name, value] : c.present) EXPECT_EQ(start.Param(name), value) << name;
        for (const char* name : c.absent) EXPECT_FALSE(start.Has(name)) << name;
        std::optional<ssp_peer::Packet> alive = m_server.Next();
        ASSERT_TRUE(alive);
        EXPECT_EQ(alive->command, c.keepAlive);
        // The next case starts on a fresh connection.
        ASSERT_TRUE(m_session.StopStream());
        std::optional<ssp_peer::Packet> stop = m_server.NextCommand();
        ASSERT_TRUE(stop && stop->command == "STOP");
        ASSERT_TRUE(m_server.Reply("OK.STOP " + std::string(c.interfaceName)));
        m_server.Drop();
    }
}

// A frame reaches the owner on the transport's parser thread, which holds the transport's own
// lock meanwhile; a connection lost then is opened again at once. The session thread must not
// wait for the transport with the session lock held: every call of the owner would wait with it.
TEST_F(StreamSessionTest, TheSessionStaysFreeWhileItReconnectsAndTheOwnerHoldsAFrame) {
    ASSERT_TRUE(m_session.StartVideoStream("stream.video.jpeg", 0, -1));
    AcceptStart();
    m_owner.HoldDeliveries();
    ASSERT_TRUE(m_server.Frame(1, "held"));
    ASSERT_EQ(m_owner.WaitFor(1).size(), 1u);
    m_server.Drop();
    // Time for the session thread to hear of the close and to start connecting again.
    platform::SleepMilliseconds(500);
    EXPECT_TRUE(m_session.StopStream());
    m_owner.ReleaseDeliveries();
    // Once the frame is let go, the new connection is made.
    EXPECT_TRUE(m_server.Accept());
}

// SetParameters waits while the stream is not started and goes out as one SET once it is;
// while started, it returns once its SET has been sent; PostParameters returns at once.
TEST_F(StreamSessionTest, ParametersGoOutAsASetOfTheirLeaves) {
    EXPECT_FALSE(m_session.SetParameters(Tree({{"/zoom", UtilValue(2L)}})));
    ASSERT_TRUE(m_session.StartVideoStream("stream.video.jpeg", 5, -1));
    AcceptStart();
    std::optional<ssp_peer::Packet> pending = m_server.NextCommand();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->command, "SET");
    EXPECT_EQ(pending->Param("zoom"), "2");
    EXPECT_FALSE(pending->Has("ratio"));

    // The SET of each leaf, the one before it gone; a periodic run may have sent the work ratio
    // first. Posted parameters go out the same way, without the caller waiting for them.
    const std::vector<std::pair<std::string, bool>> sends{{"brightness", false}, {"contrast", true}};
    std::string before = "zoom";
    for (const auto& [leaf, post] : sends) {
        const std::string path = "/" + leaf;
        const UtilValues tree = Tree({{path.c_str(), UtilValue("7")}});
        EXPECT_TRUE(post ? m_session.PostParameters(tree) : m_session.SetParameters(tree)) << leaf;
        std::optional<ssp_peer::Packet> set = m_server.NextCommand();
        if (set && set->Has("ratio")) set = m_server.NextCommand();
        ASSERT_TRUE(set) << leaf;
        EXPECT_EQ(set->command, "SET");
        EXPECT_EQ(set->Param(leaf), "7");
        EXPECT_FALSE(set->Has(before));
        before = leaf;
    }
}

// A START without "OK.START" for more than 4000 ms: the owner gets a blank "START ERROR"
// frame and START goes out again, still with the tree.
TEST_F(StreamSessionTest, AnUnansweredStartIsReportedAndSentAgainWithItsTree) {
    ASSERT_TRUE(m_session.StartAudioStream("stream.audio.g711.out", -1, false, 8000,
                                           Tree({{"/channel", UtilValue("left")}})));
    ASSERT_TRUE(m_server.Accept());
    std::optional<ssp_peer::Packet> first = m_server.NextCommand();
    ASSERT_TRUE(first && first->command == "START");
    EXPECT_EQ(first->Param("channel"), "left");
    std::optional<ssp_peer::Packet> again = m_server.NextCommand();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->command, "START");
    EXPECT_EQ(again->Param("channel"), "left");
    const std::vector<Delivery> notices = m_owner.WaitFor(1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].interfaceName, "stream.video.jpeg");
    EXPECT_EQ(notices[0].error, "START ERROR");
}

}  // namespace
