/*
 * Tests the fused TCP packet transport against real loopback sockets, with a raw peer on the other
 * end and fake session managers behind the accepted side. Each case runs once per thread mode. The
 * fixture either opens a connection as a client, whose messages m_client collects, or accepts one,
 * whose messages the fake script records; the raw side then sends and expects exact bytes. Tuning
 * values have to be written before the transport is made, because its init reads them. Several
 * cases hold the client inside Recv to block the parse thread on purpose.
 */
#include "framework/transport/TarqTransportSocketTcpSspWin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "framework/transport/testing/FakeSessionManagers.h"
#include "framework/transport/testing/RawSocketPeer.h"
#include "framework/transport/testing/TestTransportClient.h"
#include "framework/transport/testing/TransportTestTables.h"
#include "framework/values/UtilValue.h"
#include "platform/Clock.h"
#include "platform/ProgramName.h"
#include "platform/Registry.h"
#include "platform/testing/ProcessResources.h"

namespace {

// Sets only the command and the interface; a test adds parameters or a payload itself.
TarqMessage Request(const char* command, const char* interfaceName) {
    TarqMessage message(0, 0, kHandleReference);
    message.GetValues().PutValue("/command", UtilValue(command));
    message.GetValues().PutValue("/interface", UtilValue(interfaceName));
    return message;
}

std::string Text(TarqMessage& message, const char* path) {
    const char* text = message.GetValues().GetStringPtr(path);
    return text ? text : "<none>";
}

// Gives the same empty text for no payload and for one of size 0; a test that must tell them apart
// looks at GetData().IsNull().
std::string Payload(TarqMessage& message) {
    BaseMemoryBlock data = message.GetData();
    return data.GetSize() > 0 ? std::string(reinterpret_cast<const char*>(data.GetData()), data.GetSize()) : "";
}

BaseMemoryBlock Block(const std::string& bytes) {
    BaseMemoryBlock block(static_cast<int>(bytes.size()), 0, kHandleReference);
    std::memcpy(block.GetTop(), bytes.data(), bytes.size());
    // The bytes are already in place; this call sets the size that counts as content.
    block.SetData(nullptr, static_cast<int>(bytes.size()));
    return block;
}

// Writes a packet without a session number. Number 4 with "tail" gives the line with seq=4, then
// length=4, the four bytes and the closing CRLF CRLF.
std::string DataPacket(int number, const std::string& payload) {
    return "SSP/1.0 DATA stream.x seq=" + std::to_string(number) + "\r\n length=" + std::to_string(payload.size()) +
           "\r\n" + payload + "\r\n\r\n";
}

// Both texts of an entry are joined with a bar, so a searched part must lie within one of them.
bool Logged(const std::string& part) {
    for (const RecordingLogWriter::Entry& entry : TransportTestTables::Recorder().Entries())
        if ((entry.text + "|" + entry.text2).find(part) != std::string::npos) return true;
    return false;
}

// Looks up to 500 times at 10 ms apart, about five seconds, then gives the final answer.
bool WaitLogged(const std::string& part) {
    for (int i = 0; i < 500 && !Logged(part); ++i) platform::SleepMilliseconds(10);
    return Logged(part);
}

// Must be called before NewTransport, since the transport reads its settings once, in init.
void SetTuning(const char* name, uint32_t value) {
    platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\Tarq\\" + platform::ProgramName() + "\\conf")
        .WriteDword(name, value);
}

// A client whose Recv can hold the parse thread up until released.
class SlowClient : public TestTransportClient {
public:
    // Waits on the parse thread itself, so that while m_hold is set no further packet is taken
    // from the receive list.
    int Recv(TarqMessage& message, int argument) override {
        while (m_hold.load()) platform::SleepMilliseconds(1);
        return TestTransportClient::Recv(message, argument);
    }
    // Atomic, because the test thread changes it while the parse thread polls it.
    std::atomic<bool> m_hold{false};
};

// The parameter is the transport's init argument, which picks its thread mode.
class FusedSocketTest : public ::testing::TestWithParam<int> {
protected:
    // The script is one shared object, so requests or a handler left by an earlier test must go
    // first.
    FusedSocketTest() { fake_sessions::Script::Get().Clear(); }
    // The accepted transports stop before the stand-in managers go.
    ~FusedSocketTest() override {
        for (TarqTransportSocket& transport : m_accepted) transport.Exit();
        fake_sessions::Script::Get().Clear();
    }

    TarqTransportSocket NewTransport() {
        return TarqTransportSocket(GetParam(), TarqTransportSocket::TYPE_TCP_SSP, kHandleReference);
    }

    // An accepted connection served by a new transport, handed to the (fake) manager.
    platform::Socket ServerSide() {
        // The socket is adopted before the manager gets the transport, because the manager starts
        // it and there must be something to watch by then.
        raw_peer::Pair pair = raw_peer::ConnectedPair();
        TarqTransportSocket transport = NewTransport();
        EXPECT_TRUE(TarqTransportSocketBody::Of(transport)->SetSocket(std::move(pair.accepted)));
        EXPECT_TRUE(fake_sessions::ServerManager::Get().AddTransportSocket(transport));
        // This handle lets the destructor call Exit on the transport even when the test has
        // finished with its peer.
        m_accepted.emplace_back(transport, kHandleReference);
        return std::move(pair.peer);
    }

    // A connection the transport opens as client m_client with session number `session`, once
    // connected; answers the raw peer's end (invalid when it did not connect).
    platform::Socket ClientSide(TarqTransportSocket& transport, int session) {
        // The listener has to stand before InitSocket, or the first attempt would be refused and
        // the test would have to wait for a retry.
        platform::SocketAddress address;
        platform::Socket listener = raw_peer::Listen(address);
        EXPECT_TRUE(transport.SetClient(&m_client, 0));
        EXPECT_TRUE(transport.InitSocket("127.0.0.1", address.port, session));
        platform::Socket peer = listener.Accept(false);
        // The accept alone does not show that the transport knows of its connection, so the event
        // is awaited before anything is sent.
        if (!m_client.WaitForEvent(TarqMessage::TYPE_EVENT, TarqTransportSocket::EVENT_CONNECTED)) return {};
        return peer;
    }

    // Members are destroyed in reverse order: the transport handles go first, then the client they
    // point to, then the fakes, the factory entry and the tables.
    TransportTestTables m_tables;
    BaseFactoryEntry<TarqTransportSocketTcpSspWin> m_entry{false, 0, TarqTransportSocket::TYPE_TCP_SSP, 0};
    fake_sessions::Tables m_fakes;
    SlowClient m_client;
    std::vector<TarqTransportSocket> m_accepted;
};

// 0 runs the transport on its own threads, 1 on the share threads of the client-session manager.
INSTANTIATE_TEST_SUITE_P(OwnAndShareThreads, FusedSocketTest, ::testing::Values(0, 1));

// The client opens with number 5, so its first line carries 5. The reply brings 77, and the next
// request must go out with 77.
TEST_P(FusedSocketTest, AClientSendsARequestAndTakesTheReplysSessionNumber) {
    TarqTransportSocket transport = NewTransport();
    platform::Socket peer = ClientSide(transport, 5);
    ASSERT_TRUE(peer.IsValid());

    TarqMessage get = Request("GET", "property.cam");
    get.GetValues().PutValue("/param/node", UtilValue("unit[1]"));
    ASSERT_TRUE(transport.Send(get));
    const std::string line = "SSP/1.0/5 GET property.cam node=\"unit[1]\"\r\n\r\n";
    EXPECT_EQ(raw_peer::RecvExactly(peer, line.size()), line);

    // The number differs from the one sent, and the client side must accept it without complaint.
    ASSERT_TRUE(raw_peer::SendAll(peer, "SSP/1.0/77 OK.GET property.cam value=3\r\n\r\n"));
    ASSERT_TRUE(m_client.WaitFor([](TestTransportClient& c) { return c.MessageCountLocked() >= 1; }));
    TarqMessage reply = m_client.Messages()[0];
    EXPECT_EQ(Text(reply, "/command"), "OK.GET");
    EXPECT_EQ(Text(reply, "/param/value"), "3");

    TarqMessage next = Request("SET", "property.cam");
    ASSERT_TRUE(transport.Send(next));
    const std::string nextLine = "SSP/1.0/77 SET property.cam\r\n\r\n";
    EXPECT_EQ(raw_peer::RecvExactly(peer, nextLine.size()), nextLine);
    transport.Exit();
}

TEST_P(FusedSocketTest, AnAcceptedConnectionGetsASessionWhoseNumberStandsAgainstThePeers) {
    // The handler alters the message in place and RET_OK makes the transport send that same
    // message back, so the peer reads its own request as OK.GET.
    fake_sessions::Script::Get().SetHandler([](TarqMessage& message, int) {
        message.GetValues().SetString("/command", "OK.GET");
        return TarqMessage::RET_OK;
    });
    platform::Socket peer = ServerSide();
    // No number is given, so the transport asks the manager for a new session; the fake one hands
    // out 1001.
    ASSERT_TRUE(raw_peer::SendAll(peer, "SSP/1.0 GET service.x\r\n\r\n"));
    const std::string reply = "SSP/1.0/1001 OK.GET service.x\r\n\r\n";
    EXPECT_EQ(raw_peer::RecvExactly(peer, reply.size()), reply);

    // Another number on a later packet moves nothing: the connection's session and number stand.
    ASSERT_TRUE(raw_peer::SendAll(peer, "SSP/1.0/555 GET service.x\r\n\r\n"));
    EXPECT_EQ(raw_peer::RecvExactly(peer, reply.size()), reply);
    // The second request must have reached session 1001 with its number rewritten from 555 to
    // 1001, and the foreign number must have been logged.
    std::vector<fake_sessions::Script::Request> requests = fake_sessions::Script::Get().Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].session, 1001);
    EXPECT_EQ(Text(requests[1].message, "/header/session"), "1001");
    EXPECT_TRUE(Logged("session num error\t555"));
}

TEST_P(FusedSocketTest, PacketsCutAnywhereArriveWholeAndOversizedPayloadsAreDropped) {
    platform::Socket peer = ServerSide();
    // 300000 bytes exceed four receive blocks of 65536, so this payload has to be put together
    // from at least five.
    const std::string big(300000, 'p');
    std::string stream = DataPacket(1, big);
    stream += "SSP/1.0 DATA stream.x seq=2\r\n length=0\r\nxx\r\n\r\n";  // no payload
    stream += "SSP/1.0 DATA stream.x seq=3 stale=yes\r\n length=99999999\r\n";  // above any block: dropped
    stream += DataPacket(4, "tail");
    for (size_t at = 0; at < stream.size();) {  // odd pieces
        // The piece sizes begin with 1, 8, 64 and 512 and stay at or below 70001, so cuts fall
        // inside command lines as well as payloads, and some pieces exceed one receive block.
        const size_t piece = std::min<size_t>(stream.size() - at, 1 + (at * 7) % 70001);
        ASSERT_TRUE(raw_peer::SendAll(peer, stream.substr(at, piece)));
        at += piece;
    }
    ASSERT_TRUE(fake_sessions::Script::Get().WaitForRequests(3));
    // Leaves time for a request too many to show up, which the exact count of 3 would then catch.
    platform::SleepMilliseconds(100);
    std::vector<fake_sessions::Script::Request> requests = fake_sessions::Script::Get().Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(Text(requests[0].message, "/param/seq"), "1");
    EXPECT_TRUE(Payload(requests[0].message) == big);
    EXPECT_EQ(Text(requests[1].message, "/param/seq"), "2");
    EXPECT_TRUE(requests[1].message.GetData().IsNull());
    EXPECT_EQ(Text(requests[2].message, "/param/seq"), "4");
    EXPECT_EQ(Text(requests[2].message, "/param/stale"), "<none>");  // nothing of a dropped packet
    EXPECT_EQ(Payload(requests[2].message), "tail");
    EXPECT_TRUE(Logged("mem error"));
    EXPECT_FALSE(Logged("length error"));
}

// The packet's paths below "/header" and its payload, one text.
std::string Describe(TarqMessage& message) {
    std::string text;
    UtilValues values = message.GetValues();
    // Walks the leaf ids upwards from 0 until none is left. The result reads like
    // "/command=GET|/interface=end", with the payload at the end if there is one.
    for (int id = values.GetNextLeafId(0); id > 0; id = values.GetNextLeafId(id)) {
        const std::string path = values.GetFullPathName(id).ToStdString();
        if (path.rfind("/header/", 0) == 0) continue;
        text += (text.empty() ? "" : "|") + path + "=" + values.GetValue(id).GetString().ToStdString();
    }
    if (message.GetData().IsValid()) text += "|payload=" + Payload(message);
    return text;
}

// What the plain reader, as every other transport has it, makes of the bytes.
std::vector<std::string> PlainPackets(const std::string& bytes) {
    // Keeps the description of each packet and answers true, so that the reader goes on to the
    // next.
    struct Sink : TarqPacketCodec::Sink {
        bool OnPacket(TarqMessage& message) override {
            packets.push_back(Describe(message));
            return true;
        }
        std::vector<std::string> packets;
    } sink;
    // No framing is set, which leaves the codec's default, while the transport sets kFused in its
    // constructor.
    TarqPacketCodec reader;
    reader.Append(Block(bytes));
    // Each call may stop with kMore while packets are left, so it is repeated until the bytes are
    // used up.
    while (reader.Run(sink) == TarqPacketCodec::RunResult::kMore) {
    }
    return sink.packets;
}

// Each shape where the fused socket's framing differs from the plain reader's, sent to an accepted
// connection: what its session receives, beside what the plain reader makes of the same bytes.
TEST_P(FusedSocketTest, ItsOwnFramingDiffersFromThePlainReadersWhereItSays) {
    // It also shows that the reader finds its way back after a refused or dropped packet, as it
    // must arrive in each case.
    const std::string end = "SSP/1.0 GET end\r\n\r\n";  // arrives last in both: the case is over
    const std::string endPacket = "/command=GET|/interface=end";
    const std::string q998(TarqPacketCodec::kFusedTokenSize, 'q');
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> fused;  // the packets the session receives before the end packet
        std::vector<std::string> plain;  // the plain reader's
        const char* fusedError;          // an ERROR text of the fused socket, or nullptr
    };
    // Some literals are split, as in "1\xff" "2", because a hex escape takes in all hex digits
    // that follow it and would otherwise swallow the 2.
    const Case cases[] = {
        {"bytes from 0x80 are word bytes", "SSP/1.0 SET x name=K\xf6ln\r\n\r\n",
         {"/command=SET|/interface=x|/param/name=K\xf6ln"},
         {"/command=SET|/interface=x|/param/name=K|/param/ln="}, nullptr},
        {"0xFF is a plain byte, bare and quoted", "SSP/1.0 SET x a=1\xff" "2 b=\"3\xff" "4\"\r\n\r\n",
         {"/command=SET|/interface=x|/param/a=1\xff" "2|/param/b=3\xff" "4"},
         {"/command=SET|/interface=x|/param/a=12|/param/b=34"}, nullptr},
        {"ETX drops the packet", "SSP/1.0 SET x a=1\x03 b=2\r\n\r\n", {},
         {"/command=SET|/interface=x|/param/a=Ctrl_C|/param/b=2"}, nullptr},
        {"ETX between quotes is text", "SSP/1.0 SET x a=\"1\x03\"\r\n\r\n",
         {"/command=SET|/interface=x|/param/a=1\x03"}, {"/command=SET|/interface=x|/param/a=1\x03"}, nullptr},
        {"a token of 998 bytes passes, one of 999 is refused",
         "SSP/1.0 SET x v=" + q998 + "\r\n\r\nSSP/1.0 SET y v=" + q998 + "q\r\n\r\n",
         {"/command=SET|/interface=x|/param/v=" + q998},
         {"/command=SET|/interface=x|/param/v=" + q998, "/command=SET|/interface=y|/param/v=" + q998 + "q"},
         "GetToken loop error"},
        {"a long quoted value is refused to its end", "SSP/1.0 SET x v=\"" + q998 + q998 + " SSP/1.0 GET in\"\r\n\r\n",
         {}, {"/command=SET|/interface=x|/param/v=" + q998 + q998 + " SSP/1.0 GET in"}, "GetToken loop error"},
        {"length 0 is a packet without payload", "SSP/1.0 DATA s seq=2\r\n length=0\r\n\r\n\r\n",
         {"/command=DATA|/interface=s|/param/seq=2|/data/length=0"}, {}, nullptr},
        {"a negative length is a packet without payload", "SSP/1.0 DATA s\r\n length=-5\r\n\r\n\r\n",
         {"/command=DATA|/interface=s|/data/length=-5"}, {}, nullptr},
        {"a packet right behind a payload without CRLF CRLF",
         "SSP/1.0 DATA s\r\n length=2\r\nabSSP/1.0 GET y\r\n\r\n",
         {"/command=DATA|/interface=s|/data/length=2|payload=ab", "/command=GET|/interface=y"},
         {"/command=DATA|/interface=s|/data/length=2|payload=ab"}, "data end error1 token="},
    };
    // Open until the end, so that no close event of a finished case reaches the next one.
    std::vector<platform::Socket> peers;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Requests and log entries are cleared for each case, otherwise the count awaited below
        // would be met by the case before.
        fake_sessions::Script::Get().Clear();
        TransportTestTables::Recorder().Clear();
        peers.push_back(ServerSide());
        // Sent in one go on a new connection, so no reader state carries over from another case.
        ASSERT_TRUE(raw_peer::SendAll(peers.back(), c.bytes + end));
        std::vector<std::string> expected = c.fused;
        expected.push_back(endPacket);
        // Waits for the packets of the case plus the end packet; a case with an empty list waits
        // for the end packet alone.
        ASSERT_TRUE(fake_sessions::Script::Get().WaitForRequests(expected.size()));
        std::vector<std::string> received;
        for (fake_sessions::Script::Request& request : fake_sessions::Script::Get().Requests())
            received.push_back(Describe(request.message));
        EXPECT_EQ(received, expected);
        if (c.fusedError) {
            EXPECT_TRUE(Logged(c.fusedError));
        }

        // The same bytes go through the plain reader, so that an expected difference is checked
        // from both sides.
        std::vector<std::string> plain = c.plain;
        plain.push_back(endPacket);
        EXPECT_EQ(PlainPackets(c.bytes + end), plain);
    }
}

// A parse thread held up by its client must not cost received bytes: reading pauses at the
// receive limit and goes on when the parser has caught up.
TEST_P(FusedSocketTest, ASlowClientLosesNoPacketWhenTheReceiveLimitIsReached) {
    platform::SocketAddress address;
    platform::Socket listener = raw_peer::Listen(address);
    TarqTransportSocket transport = NewTransport();
    ASSERT_TRUE(transport.SetClient(&m_client, 0));
    ASSERT_TRUE(transport.InitSocket("127.0.0.1", address.port, -1));
    platform::Socket peer = listener.Accept(false);
    ASSERT_TRUE(m_client.WaitForEvent(TarqMessage::TYPE_EVENT, TarqTransportSocket::EVENT_CONNECTED));

    // Set before the writer starts, so the first packet already holds the parse thread and the
    // blocks behind it pile up.
    m_client.m_hold = true;
    // 60 packets of 50000 bytes make 3000000 bytes of payload, far above the 11 blocks of 65536,
    // or 720896 bytes, that may wait by default.
    constexpr int kPackets = 60;
    const std::string payload(50000, 'q');
    // Needs a thread of its own: once reading pauses, the socket buffers fill and SendAll may
    // block until the client is released.
    std::thread writer([&] {
        for (int i = 0; i < kPackets; ++i) raw_peer::SendAll(peer, DataPacket(i, payload));
    });
    // Expected and not asserted, because a return here would leave the client held and the writer
    // thread unjoined.
    EXPECT_TRUE(WaitLogged("m_recvBuffer full"));
    m_client.m_hold = false;
    writer.join();
    ASSERT_TRUE(m_client.WaitFor([](TestTransportClient& c) { return c.MessageCountLocked() >= kPackets; }));
    std::vector<TarqMessage> messages = m_client.Messages();
    ASSERT_EQ(messages.size(), static_cast<size_t>(kPackets));
    // Order and content are checked as well as the count, since a lost or swapped block would
    // damage a payload or the sequence.
    for (int i = 0; i < kPackets; ++i) {
        EXPECT_EQ(Text(messages[i], "/param/seq"), std::to_string(i));
        EXPECT_TRUE(Payload(messages[i]) == payload);
    }
    transport.Exit();
}

TEST_P(FusedSocketTest, PacketsSentRightBeforeThePeerClosesArriveBeforeTheCloseEvent) {
    platform::SocketAddress address;
    platform::Socket listener = raw_peer::Listen(address);
    TarqTransportSocket transport = NewTransport();
    ASSERT_TRUE(transport.SetClient(&m_client, 0));
    ASSERT_TRUE(transport.InitSocket("127.0.0.1", address.port, -1));
    platform::Socket peer = listener.Accept(false);
    ASSERT_TRUE(m_client.WaitForEvent(TarqMessage::TYPE_EVENT, TarqTransportSocket::EVENT_CONNECTED));
    // With the parse thread held in the first packet, the close is noticed while the second one
    // still waits.
    m_client.m_hold = true;
    ASSERT_TRUE(raw_peer::SendAll(peer, DataPacket(1, std::string(200000, 'a')) + DataPacket(2, "last")));
    peer.Close();
    // Gives the transport time to see the close before the client is let go.
    platform::SleepMilliseconds(100);
    m_client.m_hold = false;
    ASSERT_TRUE(m_client.WaitForEvent(TarqMessage::TYPE_EVENT, TarqTransportSocket::EVENT_CLOSED));
    // Taken once the close event is there: both packets must be in by then, or the close has
    // overtaken one.
    std::vector<TarqMessage> messages = m_client.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(Payload(messages[1]), "last");
    transport.Exit();
}

// A peer that stops reading backs the socket up: frames are then refused (Send answers false),
// other messages still queued; every packet that does go out is whole.
TEST_P(FusedSocketTest, FramesAreRefusedWhileTheSocketIsBackedUpAndNoPacketIsCut) {
    platform::SocketAddress address;
    platform::Socket listener = raw_peer::Listen(address);
    TarqTransportSocket transport = NewTransport();
    ASSERT_TRUE(transport.SetClient(&m_client, 0));
    ASSERT_TRUE(transport.InitSocket("127.0.0.1", address.port, 9));
    platform::Socket peer = listener.Accept(false);
    ASSERT_TRUE(m_client.WaitForEvent(TarqMessage::TYPE_EVENT, TarqTransportSocket::EVENT_CONNECTED));

    // One frame is 1048576 bytes, the length expected in frameHead. The peer reads nothing yet, so
    // the socket buffers fill up within the 100 tries.
    const std::string frame(1 << 20, 'f');
    int accepted = 0;
    bool refused = false;
    for (int i = 0; i < 100 && !refused; ++i) {
        TarqMessage data = Request("DATA", "stream.x");
        data.SetType(TarqMessage::TYPE_FRAME_DATA);
        data.SetData(Block(frame));
        if (transport.Send(data))
            ++accepted;
        else
            refused = true;
        platform::SleepMilliseconds(5);
    }
    ASSERT_TRUE(refused);
    // "STOP" is not a "DATA" command, so it is queued although a frame has just been refused.
    TarqMessage stop = Request("STOP", "stream.x");
    EXPECT_TRUE(transport.Send(stop));

    const std::string frameHead = "SSP/1.0/9 DATA stream.x\r\n length=1048576\r\n";
    // Each frame that Send accepted must arrive complete, including the one the socket first took
    // only in part.
    for (int i = 0; i < accepted; ++i) {
        ASSERT_EQ(raw_peer::RecvExactly(peer, frameHead.size()), frameHead) << "frame " << i;
        // The 4 extra bytes are the CRLF CRLF that closes the payload.
        ASSERT_TRUE(raw_peer::RecvExactly(peer, frame.size() + 4) == frame + "\r\n\r\n") << "frame " << i;
    }
    const std::string stopLine = "SSP/1.0/9 STOP stream.x\r\n\r\n";
    // The queued STOP follows right behind the last frame, which shows that the refused frame left
    // no bytes in the stream.
    EXPECT_EQ(raw_peer::RecvExactly(peer, stopLine.size()), stopLine);
    transport.Exit();
}

// A connected socket that is read and has nothing to send waits without time-out: its threads
// are not woken while the connection is idle, however short the wait time-out.
TEST_P(FusedSocketTest, AnIdleConnectionWakesNoThread) {
    // A time-out of 20 ms would make any polling show up clearly in the count below.
    SetTuning("TarqTransportSocketTcpSspWin.eventLoopTimeout", 20);
    // Taken before the transport exists, so that threads which were already running are left out
    // of the sum.
    const std::map<int, int64_t> earlier = platform::OwnThreadWaits();
    // The waits of the threads started since `earlier`: the transport's own (and share threads).
    const auto transportWaits = [&earlier] {
        int64_t sum = 0;
        for (const auto& [thread, waits] : platform::OwnThreadWaits())
            if (!earlier.count(thread)) sum += waits;
        return sum;
    };
    TarqTransportSocket transport = NewTransport();
    platform::Socket peer = ClientSide(transport, 5);
    ASSERT_TRUE(peer.IsValid());
    // One packet goes through first, so that reading and parsing have both run before the idle
    // time is measured.
    ASSERT_TRUE(raw_peer::SendAll(peer, "SSP/1.0/7 OK.GET property.cam\r\n\r\n"));
    ASSERT_TRUE(m_client.WaitFor([](TestTransportClient& c) { return c.MessageCountLocked() >= 1; }));
    platform::SleepMilliseconds(100);  // the passes after the packet settle

    // 1000 ms at 20 ms each would give 50 waits for a polling thread; fewer than 10 leaves room
    // for a few stray ones.
    const int64_t before = transportWaits();
    platform::SleepMilliseconds(1000);  // fifty wait time-outs' worth
    // A poll at every time-out would be fifty waits at least.
    EXPECT_LT(transportWaits() - before, 10);

    // Still served at once when something comes.
    ASSERT_TRUE(raw_peer::SendAll(peer, "SSP/1.0/7 OK.SET property.cam\r\n\r\n"));
    EXPECT_TRUE(m_client.WaitFor([](TestTransportClient& c) { return c.MessageCountLocked() >= 2; }));
    transport.Exit();
}

TEST_P(FusedSocketTest, ARefusedClientTriesAgainAtEveryWaitAndLogsTheRefusalOnce) {
    SetTuning("TarqTransportSocketTcpSspWin.eventLoopTimeout", 100);
    // The listener opened next closes again at the end of its scope, and address keeps its port,
    // on which nothing listens any more.
    platform::SocketAddress address;
    { platform::Socket unused = raw_peer::Listen(address); }
    TarqTransportSocket transport = NewTransport();
    ASSERT_TRUE(transport.SetClient(&m_client, 0));
    // True although the port refuses: the call reports only that connecting is under way.
    ASSERT_TRUE(transport.InitSocket("127.0.0.1", address.port, -1));
    ASSERT_TRUE(WaitLogged("WSAECONNREFUSED(The attempt to connect was forcefully rejected.)\t10061"));
    // About four time-outs of 100 ms pass, and still only one refusal may be in the log.
    platform::SleepMilliseconds(400);  // several retries
    int refusals = 0;
    for (const RecordingLogWriter::Entry& entry : TransportTestTables::Recorder().Entries())
        if (entry.text2.find("WSAECONNREFUSED") != std::string::npos) ++refusals;
    EXPECT_EQ(refusals, 1);

    // Now something listens on the same port. InitSocket is not called again, so the connected
    // event must come from one of the retries.
    platform::Socket listener;
    ASSERT_TRUE(listener.Create(platform::SocketType::kStream, false));
    // Has to come before Bind, as the port was in use a moment ago.
    ASSERT_TRUE(listener.SetReuseAddress(true));
    ASSERT_TRUE(listener.Bind(address));
    ASSERT_TRUE(listener.Listen(4));
    EXPECT_TRUE(m_client.WaitForEvent(TarqMessage::TYPE_EVENT, TarqTransportSocket::EVENT_CONNECTED));
    transport.Exit();
}

}  // namespace
