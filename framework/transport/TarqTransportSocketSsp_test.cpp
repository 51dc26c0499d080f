#include "framework/transport/TarqTransportSocketSsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/base/testing/RecordingThreadOwner.h"
#include "framework/transport/TarqClientSessionManager.h"
#include "framework/transport/TarqPacketCodec.h"
#include "framework/transport/TarqTransportSocketTcpWin.h"
#include "framework/transport/testing/FakeSessionManagers.h"
#include "framework/transport/testing/RawSocketPeer.h"
#include "framework/transport/testing/TestTransportClient.h"
#include "framework/transport/testing/TransportTestTables.h"
#include "framework/values/UtilValue.h"
#include "platform/Clock.h"
#include "platform/ProgramName.h"
#include "platform/Registry.h"

namespace {

using fake_sessions::Script;
using fake_sessions::ServerManager;

bool Logged(const std::string& text) {
    for (const RecordingLogWriter::Entry& entry : TransportTestTables::Recorder().Entries())
        if (entry.text2.find(text) != std::string::npos || entry.text.find(text) != std::string::npos)
            return true;
    return false;
}

BaseMemoryBlock BlockOf(const std::string& bytes) {
    BaseMemoryBlock block(static_cast<int>(bytes.size()), 0, kHandleReference);
    std::memcpy(block.GetTop(), bytes.data(), bytes.size());
    block.SetData(block.GetTop(), static_cast<int>(bytes.size()));
    return block;
}

// Reads what a raw peer receives and cuts it into packets with the codec's reader: until
// `done` holds for the packets so far (waiting as long as only a hang would), then until nothing
// more comes for half a second.
class Packets : public TarqPacketCodec::Sink {
public:
    Packets(platform::Socket& peer, const std::function<bool(const Packets&)>& done) {
        TarqPacketCodec reader;
        std::string buffer(65536, '\0');
        for (;;) {
            if (!raw_peer::WaitReadable(peer, done(*this) ? 500 : 30000)) break;
            const int64_t n = peer.Recv(buffer.data(), buffer.size());
            if (n <= 0) break;
            reader.Append(BlockOf(buffer.substr(0, static_cast<size_t>(n))));
            while (reader.Run(*this) == TarqPacketCodec::RunResult::kMore) {
            }
        }
    }
    bool OnPacket(TarqMessage& message) override {
        UtilValues values = message.GetValues();
        const char* command = values.GetStringPtr("/command");
        const char* seq = values.GetStringPtr("/data/seq");
        commands.push_back(command ? command : "");
        seqs.push_back(seq ? std::atoi(seq) : -1);
        return true;
    }
    bool Has(const std::string& command) const {
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    }
    std::vector<std::string> commands;
    std::vector<int> seqs;
};

TarqMessage Frame(int seq, const BaseMemoryBlock& payload) {
    TarqMessage frame(0, 0, kHandleReference);
    frame.SetType(TarqMessage::TYPE_FRAME_DATA);
    UtilValues values = frame.GetValues();
    values.PutValue("/command", UtilValue("DATA"));
    values.PutValue("/interface", UtilValue("stream.video.jpeg"));
    values.PutValue("/data/seq", UtilValue(seq));
    frame.SetData(payload);
    return frame;
}

// The payload of audio packet i: 4000 bytes of one letter, the next letter for the next packet.
std::string AudioPayload(int i) { return std::string(4000, static_cast<char>('a' + i % 26)); }

// count audio "DATA" packets, numbered from 0 by their "seq" parameter.
std::string AudioBurst(int count) {
    std::string burst;
    for (int i = 0; i < count; ++i)
        burst += "SSP/1.0 DATA stream.audio.g711.in seq=" + std::to_string(i) + "\r\n length=4000\r\n" +
                 AudioPayload(i) + "\r\n\r\n";
    return burst;
}

// Answers a request in place: "OK." + the command, with value="42".
int Answer(TarqMessage& message, int) {
    UtilValues values = message.GetValues();
    values.PutValue("/command", UtilValue((std::string("OK.") + values.GetStringPtr("/command")).c_str()));
    values.PutValue("/param/value", UtilValue("42"));
    return TarqMessage::RET_OK;
}

class SspLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Script::Get().Clear();
        TransportTestTables::Recorder().Clear();
    }
    void TearDown() override { Script::Get().Clear(); }

    // An accepted connection handed to the manager as the listening socket does; answers the
    // raw peer's end. receiveBuffer > 0 shrinks the peer's receive buffer first.
    platform::Socket Accept(TarqTransportSocket& transport, int mode, int receiveBuffer = 0) {
        platform::SocketAddress address;
        platform::Socket listener = raw_peer::Listen(address);
        platform::Socket peer;
        peer.Create(platform::SocketType::kStream, false);
        if (receiveBuffer > 0) peer.SetReceiveBufferSize(receiveBuffer);
        EXPECT_TRUE(peer.Connect(address));
        transport.Assign(TarqTransportSocket(mode, TarqTransportSocket::TYPE_SSP, kHandleReference));
        EXPECT_TRUE(TarqTransportSocketBody::Of(transport)->SetSocket(listener.Accept(false)));
        EXPECT_TRUE(TarqServerSessionManager().AddTransportSocket(transport));
        return peer;
    }

    // Two accepted mode-4 connections whose peers have each made their session with a GET and
    // read its reply: session 1001 on a, 1002 on b. The handler answers as Answer does.
    void AcceptTwoSessions(TarqTransportSocket& first, TarqTransportSocket& second, platform::Socket& a,
                           platform::Socket& b) {
        a = Accept(first, 4);
        b = Accept(second, 4);
        ASSERT_TRUE(raw_peer::SendAll(a, "SSP/1.0 GET x\r\n\r\n"));
        ASSERT_TRUE(Script::Get().WaitForRequests(1));
        ASSERT_TRUE(raw_peer::SendAll(b, "SSP/1.0 GET x\r\n\r\n"));
        ASSERT_TRUE(Script::Get().WaitForRequests(2));
        for (int number : {1001, 1002}) {
            const std::string reply = "SSP/1.0/" + std::to_string(number) + " OK.GET x value=\"42\"\r\n\r\n";
            ASSERT_EQ(raw_peer::RecvExactly(number == 1001 ? a : b, reply.size()), reply);
        }
    }

    static TarqTransportSocketSsp& Layer(TarqTransportSocket& transport) {
        return *dynamic_cast<TarqTransportSocketSsp*>(TarqTransportSocketBody::Of(transport));
    }

    TransportTestTables m_tables;
    BaseFactoryEntry<TarqTransportSocketTcpWin> m_tcpEntry{false, 0, TarqTransportSocket::TYPE_TCP, 0};
    BaseFactoryEntry<TarqTransportSocketSsp> m_sspEntry{false, 0, TarqTransportSocket::TYPE_SSP, 0};
    fake_sessions::Tables m_sessions;
};

TEST_F(SspLayerTest, RequestAndReplyInEveryThreadMode) {
    Script::Get().SetHandler(Answer);
    for (int mode = 0; mode <= 4; ++mode) {
        SCOPED_TRACE(mode);
        TarqTransportSocket transport(0, 0, kHandleNull);
        platform::Socket peer = Accept(transport, mode);
        ASSERT_TRUE(raw_peer::SendAll(peer, "SSP/1.0 GET property node=\"x y\"\r\n\r\n"));
        const int number = 1001 + mode;
        const std::string expected =
            "SSP/1.0/" + std::to_string(number) + " OK.GET property node=\"x y\" value=\"42\"\r\n\r\n";
        EXPECT_EQ(raw_peer::RecvExactly(peer, expected.size()), expected);
        // The session saw the number it was given, and the next packet joins the same session.
        ASSERT_TRUE(
            raw_peer::SendAll(peer, "SSP/1.0/" + std::to_string(number) + " SET property a=1\r\n\r\n"));
        const std::string second =
            "SSP/1.0/" + std::to_string(number) + " OK.SET property a=\"1\" value=\"42\"\r\n\r\n";
        EXPECT_EQ(raw_peer::RecvExactly(peer, second.size()), second);
        std::vector<Script::Request> requests = Script::Get().Requests();
        ASSERT_EQ(requests.size(), 2u * (mode + 1));
        EXPECT_STREQ(requests[2 * mode].message.GetValues().GetStringPtr("/header/session"),
                     std::to_string(number).c_str());
        EXPECT_EQ(requests[2 * mode + 1].session, number);
        EXPECT_EQ(Layer(transport).GetSessionNumber(), number);
        peer.Close();
        EXPECT_TRUE(ServerManager::Get().WaitForDeletedTransports(mode + 1));
        EXPECT_FALSE(transport.Send(requests[0].message));
    }
}

TEST_F(SspLayerTest, APacketNamingAnotherSessionStaysWithItsConnection) {
    Script::Get().SetHandler(Answer);
    TarqTransportSocket first(0, 0, kHandleNull), second(0, 0, kHandleNull);
    platform::Socket a, b;
    ASSERT_NO_FATAL_FAILURE(AcceptTwoSessions(first, second, a, b));
    // Connection a (session 1001) sends a packet that names b's session 1002.
    ASSERT_TRUE(raw_peer::SendAll(a, "SSP/1.0/1002 SET x\r\n\r\n"));
    ASSERT_TRUE(Script::Get().WaitForRequests(3));
    const Script::Request moved = Script::Get().Requests()[2];
    EXPECT_EQ(moved.session, 1001);
    EXPECT_STREQ(moved.message.GetValues().GetStringPtr("/header/session"), "1001");
    EXPECT_TRUE(Logged("session num error"));
    const std::string reply = "SSP/1.0/1001 OK.SET x value=\"42\"\r\n\r\n";
    EXPECT_EQ(raw_peer::RecvExactly(a, reply.size()), reply);
}

TEST_F(SspLayerTest, AFrameOnSeveralMode4ConnectionsIsEncodedOnceAndCarriesEachConnectionsNumber) {
    Script::Get().SetHandler(Answer);
    TarqTransportSocket first(0, 0, kHandleNull), second(0, 0, kHandleNull);
    platform::Socket a, b;
    ASSERT_NO_FATAL_FAILURE(AcceptTwoSessions(first, second, a, b));

    const std::string payload(3000, 'p');
    TarqMessage frame = Frame(7, BlockOf(payload));
    BaseLog log(0, 0, kHandleNewValue);
    const auto wire = [&](int number) {
        BaseMemoryBlock header = TarqPacketCodec::EncodeFullHeader(frame, number, log);
        const char* bytes = reinterpret_cast<const char*>(header.GetData());
        return std::string(bytes, static_cast<size_t>(header.GetSize())) + payload + "\r\n\r\n";
    };
    const std::string toA = wire(1001);
    const std::string toB = wire(1002);
    ASSERT_TRUE(first.Send(frame));
    // The first connection wrote the header into the frame; the second sends that one, so a
    // change of the tree after the first send does not reach it.
    EXPECT_TRUE(frame.GetHeader().IsValid());
    frame.GetValues().PutValue("/data/seq", UtilValue(8));
    ASSERT_TRUE(second.Send(frame));
    EXPECT_EQ(raw_peer::RecvExactly(a, toA.size()), toA);
    EXPECT_EQ(raw_peer::RecvExactly(b, toB.size()), toB);
}

TEST_F(SspLayerTest, TheReplyToLogoutArrivesWholeBeforeTheClose) {
    Script::Get().SetHandler([](TarqMessage& message, int) {
        message.GetValues().PutValue("/command", UtilValue("OK.LOGOUT"));
        message.SetType(TarqMessage::TYPE_LAST_REPLY);
        return TarqMessage::RET_OK;
    });
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        platform::Socket peer;
        {
            // As with the listening socket, only the manager keeps the transport.
            TarqTransportSocket transport(0, 0, kHandleNull);
            peer = Accept(transport, 4);
        }
        ASSERT_TRUE(raw_peer::SendAll(peer, "SSP/1.0 LOGOUT service user=\"u\"\r\n\r\n"));
        // Everything up to the close: the reply whole, nothing else.
        EXPECT_EQ(raw_peer::RecvAll(peer),
                  "SSP/1.0/" + std::to_string(1001 + round) + " OK.LOGOUT service user=\"u\"\r\n\r\n");
        EXPECT_TRUE(ServerManager::Get().WaitForDeletedTransports(round + 1));
    }
    EXPECT_EQ(ServerManager::Get().DeletedSessions(), 100);
}

TEST_F(SspLayerTest, ABurstOfPacketsArrivesWholeAndInOrder) {
    // A slow session: the received blocks pile up and the inner transport pauses its reads.
    Script::Get().SetHandler([](TarqMessage&, int) {
        platform::SleepMilliseconds(1);
        return TarqMessage::RET_NO_REPLY;
    });
    TarqTransportSocket transport(0, 0, kHandleNull);
    platform::Socket peer = Accept(transport, 4);
    constexpr int kPackets = 600;
    ASSERT_TRUE(raw_peer::SendAll(peer, AudioBurst(kPackets)));
    ASSERT_TRUE(Script::Get().WaitForRequests(kPackets, std::chrono::seconds(30)));
    const std::vector<Script::Request> requests = Script::Get().Requests();
    for (int i = 0; i < kPackets; ++i) {
        UtilValues values = requests[i].message.GetValues();
        ASSERT_STREQ(values.GetStringPtr("/param/seq"), std::to_string(i).c_str());
        BaseMemoryBlock data = requests[i].message.GetData();
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(data.GetData()), data.GetSize()), AudioPayload(i));
    }
}

// While the session holds the parser, the received blocks reach the read limit and the inner
// transport stops reading; once the parser has moved them on it tells the inner transport to
// resume. The idle wake, which would read again without being told, comes only every 10 s here,
// so a burst far beyond the blocks that may wait arrives soon after the session lets go.
TEST_F(SspLayerTest, AParserThatMovesTheWaitingBlocksOnResumesTheReads) {
    ASSERT_TRUE(platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\Tarq\\" + platform::ProgramName() + "\\conf")
                    .WriteDword("eventWaitTimeout", 10000));
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    Script::Get().SetHandler([&](TarqMessage&, int) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
        return TarqMessage::RET_NO_REPLY;
    });
    TarqTransportSocket transport(0, 0, kHandleNull);
    platform::Socket peer = Accept(transport, 0);
    // About 1.6 MB: over twenty times the 5 blocks of 64 KB that may wait.
    constexpr int kPackets = 400;
    const std::string burst = AudioBurst(kPackets);
    std::thread sender([&] { raw_peer::SendAll(peer, burst); });
    ASSERT_TRUE(Script::Get().WaitForRequests(1));
    platform::SleepMilliseconds(300);  // the reads pile up behind the held parser and pause
    {
        std::lock_guard<std::mutex> guard(mutex);
        released = true;
    }
    changed.notify_all();
    EXPECT_TRUE(Script::Get().WaitForRequests(kPackets, std::chrono::milliseconds(8000)));
    sender.join();
    transport.Exit();
}

TEST_F(SspLayerTest, CaptureLoggingMasksPasswords) {
    ASSERT_TRUE(
        platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\TARQ\\" + platform::ProgramName() + "\\log")
            .WriteDword("capture", 6));
    TarqTransportSocket transport(0, 0, kHandleNull);
    platform::Socket peer = Accept(transport, 4);
    ASSERT_TRUE(raw_peer::SendAll(
        peer, "SSP/1.0 START control.user name=\"u\" Password=\"se cret\" PASSWD=hunter2\r\n\r\n"));
    ASSERT_TRUE(Script::Get().WaitForRequests(1));
    std::string captured;
    for (const RecordingLogWriter::Entry& entry : TransportTestTables::Recorder().Entries())
        if (entry.text.find("Recv ->") != std::string::npos ||
            entry.text2.find("Recv ->") != std::string::npos)
            captured += entry.text + entry.text2;
    EXPECT_NE(captured.find("START control.user name=\"u\""), std::string::npos) << captured;
    EXPECT_EQ(captured.find("se cret"), std::string::npos) << captured;
    EXPECT_EQ(captured.find("hunter2"), std::string::npos) << captured;
    // The session still gets the real values.
    EXPECT_STREQ(Script::Get().Requests()[0].message.GetValues().GetStringPtr("/param/Password"), "se cret");
}

TEST_F(SspLayerTest, AClientFollowsTheSessionNumberOfEachReply) {
    for (int mode : {0, 2}) {
        SCOPED_TRACE(mode);
        platform::SocketAddress address;
        platform::Socket listener = raw_peer::Listen(address);
        TestTransportClient client;
        TarqTransportSocket transport(mode, TarqTransportSocket::TYPE_SSP, kHandleReference);
        ASSERT_TRUE(transport.SetClient(&client, 7));
        ASSERT_TRUE(transport.SetRequestHeaderData(1));
        ASSERT_TRUE(transport.InitSocket("127.0.0.1", address.port, 55));
        ASSERT_TRUE(transport.Start());
        platform::Socket server = listener.Accept(false);
        ASSERT_TRUE(client.WaitForEvent(TarqMessage::TYPE_EVENT, 4));

        TarqMessage request(0, 0, kHandleReference);
        request.GetValues().PutValue("/command", UtilValue("GET"));
        request.GetValues().PutValue("/interface", UtilValue("x"));
        const auto expectRequest = [&](const std::string& line) {
            ASSERT_TRUE(transport.Send(request));
            EXPECT_EQ(raw_peer::RecvExactly(server, line.size()), line);
        };
        expectRequest("SSP/1.0/55 GET x\r\n\r\n");
        const std::string reply = "SSP/1.0/777 OK.GET x a=1\r\n\r\n";
        ASSERT_TRUE(raw_peer::SendAll(server, reply));
        ASSERT_TRUE(client.WaitFor([](TestTransportClient& c) { return c.MessageCountLocked() >= 1; }));
        TarqMessage received = client.Messages()[0];
        EXPECT_STREQ(received.GetValues().GetStringPtr("/header/session"), "777");
        BaseMemoryBlock header = received.GetHeader();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.GetData()), header.GetSize()), reply);
        expectRequest("SSP/1.0/777 GET x\r\n\r\n");
        // A reply without a number takes the client back to none.
        ASSERT_TRUE(raw_peer::SendAll(server, "SSP/1.0 OK.GET x\r\n\r\n"));
        ASSERT_TRUE(client.WaitFor([](TestTransportClient& c) { return c.MessageCountLocked() >= 2; }));
        expectRequest("SSP/1.0 GET x\r\n\r\n");
        // A client that answers 1 has the message sent back.
        client.SetAnswer(TarqMessage::RET_OK);
        ASSERT_TRUE(raw_peer::SendAll(server, "SSP/1.0/9 REPORT control.event name=\"alarm\"\r\n\r\n"));
        const std::string echoed = "SSP/1.0/9 REPORT control.event name=\"alarm\"\r\n\r\n";
        EXPECT_EQ(raw_peer::RecvExactly(server, echoed.size()), echoed);
        server.Close();
        EXPECT_TRUE(client.WaitForEvent(TarqMessage::TYPE_EVENT, 0));
        transport.Exit();
    }
}

// The peer reads nothing, and frames of 1 MB each are far more than the little that its kernel
// may still take in while the test runs: once held up, the inner transport stays busy.
class StalledPeerTest : public SspLayerTest {
protected:
    // Fills the connection until the layer's sender is held up by the inner transport: the data
    // queue then keeps the last frame. Answers the next sequence number.
    int Stall(TarqTransportSocket& transport, const BaseMemoryBlock& payload) {
        TarqTransportSocketSsp& layer = Layer(transport);
        for (int seq = 0; seq < 400; ++seq) {
            EXPECT_TRUE(transport.Send(m_frames.emplace_back(Frame(seq, payload))));
            platform::SleepMilliseconds(20);
            if (layer.GetQueuedCount(true) == 1) {
                platform::SleepMilliseconds(200);
                if (layer.GetQueuedCount(true) == 1) return seq + 1;
            }
        }
        ADD_FAILURE() << "the connection never filled";
        return 0;
    }

    std::vector<TarqMessage> m_frames;
};

// Keeps the share thread that sends the frames of accepted connections in mode 4 busy while it
// lives, as another connection's long run there would: the layer's sender cannot turn meanwhile,
// so the frames sent then stay queued as sent, however the machine paces the threads.
class FrameSenderHold {
public:
    FrameSenderHold() {
        m_owner.Hold();
        EXPECT_TRUE(TarqClientSessionManager().AddThreadClient(0, &m_owner, m_thread));
        EXPECT_TRUE(m_owner.WaitForStarted(1, 10000));
    }
    ~FrameSenderHold() {
        m_owner.Release();
        TarqClientSessionManager().DeleteThreadClient(&m_owner, m_thread);
    }

private:
    static constexpr int kServerSendKind = 3;
    const int m_thread = TarqClientSessionManager().GetThreadNum(kServerSendKind);
    RecordingThreadOwner m_owner;
};

TEST_F(StalledPeerTest, ABacklogOfNineFramesIsThinnedByFour) {
    TarqTransportSocket transport(0, 0, kHandleNull);
    platform::Socket peer = Accept(transport, 4, 4096);
    const BaseMemoryBlock payload = BlockOf(std::string(1 << 20, 'j'));
    const int next = Stall(transport, payload);
    ASSERT_GT(next, 0);
    {
        FrameSenderHold hold;
        for (int seq = next; seq < next + 8; ++seq)
            ASSERT_TRUE(transport.Send(m_frames.emplace_back(Frame(seq, payload))));
        EXPECT_EQ(Layer(transport).GetQueuedCount(true), 9);
    }
    const int first = next - 1;  // the frame the stall left queued
    // The last frame of the backlog is the last to go out.
    const Packets packets(peer, [&](const Packets& p) { return !p.seqs.empty() && p.seqs.back() == first + 8; });
    ASSERT_FALSE(packets.seqs.empty());
    // Frames before the backlog arrive whole and in order.
    for (int i = 0; i < first; ++i) ASSERT_EQ(packets.seqs[i], i);
    // Of the backlog first..first+8, positions 0, 2, 4 and 6 are gone.
    const std::vector<int> tail(packets.seqs.begin() + first, packets.seqs.end());
    EXPECT_EQ(tail, (std::vector<int>{first + 1, first + 3, first + 5, first + 7, first + 8}));
}

TEST_F(StalledPeerTest, AnOverflowEmptiesTheDataQueueOnly) {
    TarqTransportSocket transport(0, 0, kHandleNull);
    platform::Socket peer = Accept(transport, 4, 4096);
    const BaseMemoryBlock payload = BlockOf(std::string(1 << 20, 'j'));
    int seq = Stall(transport, payload);
    ASSERT_GT(seq, 0);
    TarqTransportSocketSsp& layer = Layer(transport);
    TarqMessage report(0, 0, kHandleReference);
    report.GetValues().PutValue("/command", UtilValue("REPORT"));
    report.GetValues().PutValue("/interface", UtilValue("control.event"));
    ASSERT_TRUE(transport.Send(report));
    {
        FrameSenderHold hold;
        for (int queued = layer.GetQueuedCount(true); queued < 128; ++queued, ++seq)
            ASSERT_TRUE(transport.Send(m_frames.emplace_back(Frame(seq, payload))));
        EXPECT_EQ(layer.GetQueuedCount(true), 128);
        // The 129th entry empties the data queue, itself included.
        EXPECT_FALSE(transport.Send(m_frames.emplace_back(Frame(seq, payload))));
        EXPECT_TRUE(Logged("send data buffer over flow. "));
        EXPECT_EQ(layer.GetQueuedCount(true), 0);
    }
    // The control queue is untouched: the report still goes out.
    const Packets packets(peer, [](const Packets& p) { return p.Has("REPORT"); });
    EXPECT_EQ(std::count(packets.commands.begin(), packets.commands.end(), "REPORT"), 1);
}

TEST_F(StalledPeerTest, AStopReplyDropsTheQueuedFramesBeforeIt) {
    Script::Get().SetHandler([](TarqMessage& message, int) {
        UtilValues values = message.GetValues();
        const std::string command = values.GetStringPtr("/command");
        values.PutValue("/command", UtilValue(("OK." + command).c_str()));
        if (command == "STOP") message.SetType(TarqMessage::TYPE_STREAM_STOP);
        return TarqMessage::RET_OK;
    });
    TarqTransportSocket transport(0, 0, kHandleNull);
    platform::Socket peer = Accept(transport, 4, 4096);
    ASSERT_TRUE(raw_peer::SendAll(peer, "SSP/1.0 START stream.video.jpeg\r\n\r\n"));
    const std::string started = "SSP/1.0/1001 OK.START stream.video.jpeg\r\n\r\n";
    ASSERT_EQ(raw_peer::RecvExactly(peer, started.size()), started);
    const BaseMemoryBlock payload = BlockOf(std::string(1 << 20, 'j'));
    const int next = Stall(transport, payload);
    ASSERT_GT(next, 0);
    for (int seq = next; seq < next + 20; ++seq)
        ASSERT_TRUE(transport.Send(m_frames.emplace_back(Frame(seq, payload))));
    ASSERT_TRUE(raw_peer::SendAll(peer, "SSP/1.0/1001 STOP stream.video.jpeg\r\n\r\n"));
    ASSERT_TRUE(Script::Get().WaitForRequests(2));
    const Packets packets(peer, [](const Packets& p) { return p.Has("OK.STOP"); });
    ASSERT_FALSE(packets.commands.empty());
    EXPECT_EQ(packets.commands.back(), "OK.STOP");
    // The frames handed on before the stall arrive; none of those queued behind it.
    std::vector<int> frames;
    for (size_t i = 0; i < packets.commands.size(); ++i)
        if (packets.commands[i] == "DATA") frames.push_back(packets.seqs[i]);
    std::vector<int> expected;
    for (int seq = 0; seq < next - 1; ++seq) expected.push_back(seq);
    EXPECT_EQ(frames, expected);
    EXPECT_EQ(Layer(transport).GetQueuedCount(true), 0);
}

}  // namespace
