/*
 * Drives the TCP transport over real loopback sockets, with a raw peer at the far end and a
 * recording client at the near end. Bytes pass from the peer through the transport's event thread
 * to the client's Recv, and from Send to the peer, where the tests compare them exactly. The event
 * thread runs on its own time, so the tests wait for a state of the client or the log, and sleep a
 * fixed time where nothing is expected to happen. Tests that depend on a registry value write it
 * first and then build a transport of their own, because the fixture's already exists.
 */
#include "framework/transport/TarqTransportSocketTcpWin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "framework/transport/testing/RawSocketPeer.h"
#include "framework/transport/testing/TestTransportClient.h"
#include "framework/transport/testing/TransportTestTables.h"
#include "platform/Clock.h"
#include "platform/ProgramName.h"
#include "platform/Registry.h"

namespace {

// The block gets exactly the capacity of the bytes. They are copied straight to GetTop, and
// SetData with a null source then only states how many of them count as data.
BaseMemoryBlock Block(const std::string& bytes) {
    BaseMemoryBlock block(static_cast<int>(bytes.size()), 0, kHandleReference);
    std::memcpy(block.GetTop(), bytes.data(), bytes.size());
    block.SetData(nullptr, static_cast<int>(bytes.size()));
    return block;
}

// A message with a header block and, when data is not empty, a data block.
TarqMessage Packet(const std::string& header, const std::string& data, int type = TarqMessage::TYPE_NORMAL) {
    TarqMessage message(0, 0, kHandleReference);
    message.SetType(type);
    message.SetHeader(Block(header));
    // An empty data string leaves the message without a data block at all, which is the case in
    // which a header goes out without the closing "\r\n\r\n".
    if (!data.empty()) message.SetData(Block(data));
    return message;
}

TarqMessage OfType(int type) {
    TarqMessage message(0, 0, kHandleReference);
    message.SetType(type);
    return message;
}

// Byte j is the low byte of seed * 131 + j * 7: seed 3 gives 393 & 0xff = 137, then 144, 151 and
// so on. As 131 is odd, two seeds below 256 differ in their first byte already, so data of one
// message cannot pass for that of another.
std::string Pattern(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t j = 0; j < size; ++j) bytes[j] = static_cast<char>((seed * 131 + j * 7) & 0xff);
    return bytes;
}

// Searches both text fields of each recorded entry, so a false result means the text was in
// neither field up to now; an entry written later is not covered.
bool Logged(const std::string& text2Part) {
    for (const RecordingLogWriter::Entry& entry : TransportTestTables::Recorder().Entries())
        if (entry.text2.find(text2Part) != std::string::npos || entry.text.find(text2Part) != std::string::npos)
            return true;
    return false;
}

bool WaitLogged(const std::string& text) {
    // At most 500 looks 10 ms apart, so a missing entry fails after about five seconds.
    for (int i = 0; i < 500; ++i) {
        if (Logged(text)) return true;
        platform::SleepMilliseconds(10);
    }
    return false;
}

// Each test gets a new transport and client. A test takes the connecting side through InitSocket
// or the accepting side through ServerSide.
class TcpTransportTest : public ::testing::Test {
protected:
    // Adopts the accepted end of a fresh loopback connection; answers the raw peer's end.
    platform::Socket ServerSide() {
        raw_peer::Pair pair = raw_peer::ConnectedPair();
        // These are EXPECT checks because the ASSERT macros return without a value and so cannot
        // stand in a function that returns a socket.
        EXPECT_TRUE(TarqTransportSocketBody::Of(m_transport)->SetSocket(std::move(pair.accepted)));
        // The client is set before Start, since data that arrives while there is no client reaches
        // no one.
        EXPECT_TRUE(m_transport.SetClient(&m_client, 0));
        EXPECT_TRUE(m_transport.Start());
        // The peer is a member of a local object, which a return statement does not move by
        // itself, hence the explicit move.
        return std::move(pair.peer);
    }

    // Members are built in this order and destroyed in reverse: the transport comes after the
    // tables and the TCP entry it is created from, and goes before the client it reports to.
    TransportTestTables m_tables;
    BaseFactoryEntry<TarqTransportSocketTcpWin> m_tcpEntry{false, 0, TarqTransportSocket::TYPE_TCP, 0};
    TestTransportClient m_client;
    TarqTransportSocket m_transport{0, TarqTransportSocket::TYPE_TCP, kHandleReference};
};

TEST_F(TcpTransportTest, AClientConnectsSendsARequestAndReceivesTheReply) {
    platform::SocketAddress address;
    platform::Socket listener = raw_peer::Listen(address);
    ASSERT_TRUE(m_transport.SetClient(&m_client, 5));
    ASSERT_TRUE(m_transport.InitSocket("127.0.0.1", address.port, 7));
    platform::Socket peer = listener.Accept(false);
    ASSERT_TRUE(peer.IsValid());
    ASSERT_TRUE(m_client.WaitForEvent(TarqMessage::TYPE_EVENT, TarqTransportSocket::EVENT_CONNECTED));

    TarqMessage request = Packet("GET x\r\n", "abc");
    ASSERT_TRUE(m_transport.Send(request));
    // Seven header bytes, three data bytes and the four of "\r\n\r\n" make the 14 expected here.
    EXPECT_EQ(raw_peer::RecvExactly(peer, 14), "GET x\r\nabc\r\n\r\n");

    // A header alone goes out without terminator; a message without header sends its data list.
    TarqMessage headerOnly = Packet("ONLY\r\n\r\n", "");
    ASSERT_TRUE(m_transport.Send(headerOnly));
    TarqMessage listOnly(0, 0, kHandleReference);
    listOnly.AddDataList(Block("one,"));
    listOnly.AddDataList(Block("two"));
    ASSERT_TRUE(m_transport.Send(listOnly));
    EXPECT_EQ(raw_peer::RecvExactly(peer, 15), "ONLY\r\n\r\none,two");

    ASSERT_TRUE(raw_peer::SendAll(peer, "reply"));
    ASSERT_TRUE(m_client.WaitForBytes(5));
    EXPECT_EQ(m_client.Bytes(), "reply");
    // The 5 given to SetClient comes back with the received data.
    EXPECT_EQ(m_client.LastArgument(), 5);
}

TEST_F(TcpTransportTest, ARefusedConnectionIsLoggedWithItsWinsockTextAndSendsNoEvent) {
    const raw_peer::RefusingPort closed;
    ASSERT_TRUE(m_transport.SetClient(&m_client, 0));
    ASSERT_TRUE(m_transport.InitSocket("127.0.0.1", closed.Port(), 1));
    EXPECT_TRUE(WaitLogged("WSAECONNREFUSED(The attempt to connect was forcefully rejected.)\t10061"));
    // The pause gives a wrongly sent event time to arrive before the list is checked.
    platform::SleepMilliseconds(100);
    EXPECT_TRUE(m_client.Events().empty());
}

TEST_F(TcpTransportTest, DataSentRightBeforeThePeerClosesArrivesBeforeTheCloseEvent) {
    // Must precede ServerSide, which starts the event thread; otherwise some data could be
    // accepted before the client refuses.
    m_client.SetBusy(true);
    platform::Socket peer = ServerSide();
    // With reads of at most 65536 bytes this takes five blocks or more (four hold 262144), so the
    // close has to wait for several rounds of reading, not just one.
    const std::string bytes = Pattern(300000, 3);
    ASSERT_TRUE(raw_peer::SendAll(peer, bytes));
    peer.Close();
    // The client refuses data for a while; the close must wait behind the unread bytes.
    ASSERT_TRUE(m_client.WaitFor([](TestTransportClient& c) { return c.ByteCountLocked() == 0; }));
    platform::SleepMilliseconds(200);
    EXPECT_GT(m_client.Queries(), 0);
    EXPECT_TRUE(m_client.Events().empty());

    m_client.SetBusy(false);
    TarqMessage resume = OfType(TarqMessage::TYPE_RECV_READY);
    ASSERT_TRUE(m_transport.Send(resume));
    ASSERT_TRUE(m_client.WaitForEvent(TarqMessage::TYPE_EVENT, TarqTransportSocket::EVENT_CLOSED));
    std::vector<TestTransportClient::Event> events = m_client.Events();
    ASSERT_EQ(events.size(), 1u);
    // bytesBefore ties the event to the data: all 300000 bytes had to be with the client when the
    // close was reported.
    EXPECT_EQ(events[0].bytesBefore, bytes.size());
    EXPECT_TRUE(m_client.Bytes() == bytes);
}

// 200 messages of up to 4 MB to a reader that is slow at first: every partial send is completed
// before the next message, and the client keeps the queue short with the type-8 query. The
// reader begins once the queue was found full (or everything was queued), so the queue fills
// however fast or slow the machine runs either side.
TEST_F(TcpTransportTest, ASlowReaderReceivesEveryMessageWholeAndInOrder) {
    platform::Socket peer = ServerSide();
    constexpr int kCount = 200;
    // Every tenth message, from 0 on, has 4194304 bytes; the others spread over 1 to 300000. For
    // example, 1 gives 7920, and 38 gives 300922 % 300000 + 1 = 923.
    auto sizeOf = [](int i) -> size_t { return i % 10 == 0 ? 4194304 : 1 + (static_cast<size_t>(i) * 7919) % 300000; };

    std::string failure;
    std::atomic<bool> mayRead{false};
    std::thread reader([&] {
        while (!mayRead.load()) platform::SleepMilliseconds(1);
        for (int i = 0; i < kCount && failure.empty(); ++i) {
            // The header has a fixed length: "MSG " 4, the number 3, a space, the size 7 and
            // "\r\n" 2 make 17. The largest size, 4194304, just fills its seven digits.
            const std::string header = raw_peer::RecvExactly(peer, 17);
            char expected[32];
            std::snprintf(expected, sizeof(expected), "MSG %03d %07zu\r\n", i, sizeOf(i));
            if (header != expected) {
                failure = "header of message " + std::to_string(i) + ": " + header;
                break;
            }
            if (raw_peer::RecvExactly(peer, sizeOf(i)) != Pattern(sizeOf(i), i)) failure = "data of message " + std::to_string(i);
            if (raw_peer::RecvExactly(peer, 4) != "\r\n\r\n") failure = "end of message " + std::to_string(i);
            if (i < 40) platform::SleepMilliseconds(5);
        }
    });

    TarqMessage query = OfType(TarqMessage::TYPE_FLOW_QUERY);
    for (int i = 0; i < kCount; ++i) {
        // The count is taken before the query. A "room again" report that comes between the
        // refusal and the wait is then already above seen, and the wait ends at once instead of
        // missing it.
        int seen = m_client.WriteReady();
        while (!m_transport.Send(query)) {
            mayRead = true;
            ASSERT_TRUE(m_client.WaitFor([seen](TestTransportClient& c) { return c.WriteReadyLocked() > seen; }));
            seen = m_client.WriteReady();
        }
        char header[32];
        std::snprintf(header, sizeof(header), "MSG %03d %07zu\r\n", i, sizeOf(i));
        TarqMessage message = Packet(header, Pattern(sizeOf(i), i));
        ASSERT_TRUE(m_transport.Send(message));
    }
    // Needed in case no query was refused; the reader would otherwise wait for ever and join would
    // not return.
    mayRead = true;
    // After join the reader's writes to failure are visible here, so the string needs no lock.
    reader.join();
    EXPECT_EQ(failure, "");
    EXPECT_GT(m_client.WriteReady(), 0);  // the queue was full at least once and reported room again
}

// Answers busy to the first flow query and, before that answer returns, is told "ready again",
// as when another thread drains the client in that moment.
class ReadyWhileAnsweringBusyClient : public TestTransportClient {
public:
    TarqTransportSocket* transport = nullptr;
    int Recv(TarqMessage& message, int argument) override {
        // The type is tested first, so other messages do not use up the flag; exchange lets
        // exactly one flow query take this branch, even if two threads ask together.
        if (message.GetType() == TarqMessage::TYPE_FLOW_QUERY && !m_answeredBusy.exchange(true)) {
            TarqMessage ready = OfType(TarqMessage::TYPE_RECV_READY);
            // Sent from inside the query, so the transport handles the resume before it sees the
            // -1. If the late refusal then overwrote the resume, reading would stay paused.
            transport->Send(ready);
            return -1;
        }
        return TestTransportClient::Recv(message, argument);
    }

private:
    std::atomic<bool> m_answeredBusy{false};
};

TEST_F(TcpTransportTest, AReadyAgainThatMeetsTheBusyAnswerIsNotLost) {
    // The idle wake comes only every 10 s, so data that arrives well before it was read because
    // the "ready again" stood.
    ASSERT_TRUE(platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\Tarq\\" + platform::ProgramName() + "\\conf")
                    .WriteDword("eventWaitTimeout", 10000));
    TarqTransportSocket transport(0, TarqTransportSocket::TYPE_TCP, kHandleReference);
    ReadyWhileAnsweringBusyClient client;
    client.transport = &transport;
    raw_peer::Pair pair = raw_peer::ConnectedPair();
    ASSERT_TRUE(TarqTransportSocketBody::Of(transport)->SetSocket(std::move(pair.accepted)));
    ASSERT_TRUE(transport.SetClient(&client, 0));
    ASSERT_TRUE(transport.Start());
    ASSERT_TRUE(raw_peer::SendAll(pair.peer, "after busy"));
    // The ten bytes of "after busy" must arrive within 5 s, half of the idle wait, so the idle
    // wake alone cannot make this pass.
    EXPECT_TRUE(client.WaitFor([](TestTransportClient& c) { return c.ByteCountLocked() == 10; },
                               std::chrono::milliseconds(5000)));
    EXPECT_EQ(client.Bytes(), "after busy");
    // The client was declared after the transport and is destroyed first, so the event thread is
    // stopped while the client still exists.
    transport.Exit();
}

// With the shortest idle wait (500 ms), a connection that reads and has nothing to send is not
// polled at all, while one whose client paused reading is polled and so reads again without being
// told "ready again".
TEST_F(TcpTransportTest, AnIdleConnectionIsPolledOnlyWhileItsReadingIsPaused) {
    ASSERT_TRUE(platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\Tarq\\" + platform::ProgramName() + "\\conf")
                    .WriteDword("eventWaitTimeout", 500));
    TarqTransportSocket transport(0, TarqTransportSocket::TYPE_TCP, kHandleReference);
    TestTransportClient client;
    raw_peer::Pair pair = raw_peer::ConnectedPair();
    ASSERT_TRUE(TarqTransportSocketBody::Of(transport)->SetSocket(std::move(pair.accepted)));
    ASSERT_TRUE(transport.SetClient(&client, 0));
    ASSERT_TRUE(transport.Start());
    ASSERT_TRUE(raw_peer::SendAll(pair.peer, "a"));
    ASSERT_TRUE(client.WaitForBytes(1));
    platform::SleepMilliseconds(100);  // the read loop's last query, which finds nothing more

    const int queriesBefore = client.Queries();
    platform::SleepMilliseconds(2500);  // five idle waits' worth
    EXPECT_EQ(client.Queries(), queriesBefore);

    client.SetBusy(true);
    ASSERT_TRUE(raw_peer::SendAll(pair.peer, "b"));
    // Waits until the transport has asked again and met the busy client. Only then is busy lifted,
    // with no type-9 message, so "b" can come in through a poll alone.
    ASSERT_TRUE(client.WaitFor([&](TestTransportClient& c) { return c.QueriesLocked() > queriesBefore; }));
    client.SetBusy(false);
    EXPECT_TRUE(client.WaitForBytes(2));
    EXPECT_EQ(client.Bytes(), "ab");
    transport.Exit();
}

// Opens the next connection from another thread while it is told of the close, as a client
// session's own thread may do in that moment.
class ReconnectOnCloseClient : public TestTransportClient {
public:
    TarqTransportSocket* transport = nullptr;
    int port = 0;
    int Message(TarqMessage& message, int argument) override {
        // The flag limits the reconnect to the first close; a later close, such as that of the
        // second connection, is just recorded.
        if (message.GetType() == TarqMessage::TYPE_EVENT && message.GetCode() == TarqTransportSocket::EVENT_CLOSED &&
            !m_reconnected.exchange(true)) {
            std::thread reconnect([this] {
                transport->CloseSocket();
                transport->InitSocket("127.0.0.1", port, 0);
                transport->Start();
            });
            // The callback does not return until the new connection is set up. This also means the
            // transport must not hold a lock that these three calls need while it reports a close.
            reconnect.join();
        }
        return TestTransportClient::Message(message, argument);
    }

private:
    std::atomic<bool> m_reconnected{false};
};

TEST_F(TcpTransportTest, AConnectionOpenedWhileTheCloseIsReportedKeepsItsSetUp) {
    platform::SocketAddress address;
    platform::Socket listener = raw_peer::Listen(address);
    TarqTransportSocket transport(0, TarqTransportSocket::TYPE_TCP, kHandleReference);
    ReconnectOnCloseClient client;
    client.transport = &transport;
    client.port = address.port;
    ASSERT_TRUE(transport.SetClient(&client, 0));
    ASSERT_TRUE(transport.InitSocket("127.0.0.1", address.port, 0));
    ASSERT_TRUE(transport.Start());
    platform::Socket first = listener.Accept(false);
    ASSERT_TRUE(client.WaitForEvent(TarqMessage::TYPE_EVENT, TarqTransportSocket::EVENT_CONNECTED));
    first.Close();
    platform::Socket second = listener.Accept(false);
    ASSERT_TRUE(second.IsValid());
    const auto connects = [](TestTransportClient& c) {
        int count = 0;
        for (const TestTransportClient::Event& event : c.EventsLocked())
            if (event.type == TarqMessage::TYPE_EVENT && event.code == TarqTransportSocket::EVENT_CONNECTED) ++count;
        return count;
    };
    // Two connected events show that the end of the first close handling did not undo the second
    // connection.
    EXPECT_TRUE(client.WaitFor([&](TestTransportClient& c) { return connects(c) == 2; }));
    // The new connection carries data both ways.
    ASSERT_TRUE(raw_peer::SendAll(second, "again"));
    EXPECT_TRUE(client.WaitForBytes(5));
    transport.Exit();
}

TEST_F(TcpTransportTest, ResetBufferKeepsAMessageAlreadyPartlySent) {
    platform::Socket peer = ServerSide();
    const std::string big = Pattern(4194304, 9);
    TarqMessage first = Packet("BIG\r\n", big);
    ASSERT_TRUE(m_transport.Send(first));  // far more than the socket takes at once
    for (int i = 0; i < 3; ++i) {
        TarqMessage dropped = Packet("DROP\r\n", "x");
        ASSERT_TRUE(m_transport.Send(dropped));
    }
    // The peer has read nothing yet, so the 4 MB message is still at the head, partly sent, with
    // the three others behind it. Cutting it off here would leave the peer with a broken stream.
    ASSERT_TRUE(m_transport.ResetBuffer());
    TarqMessage last = Packet("END\r\n", "");
    ASSERT_TRUE(m_transport.Send(last));

    const std::string expected = "BIG\r\n" + big + "\r\n\r\nEND\r\n";
    const std::string got = raw_peer::RecvExactly(peer, expected.size());
    // The whole is 5 + 4194304 + 4 + 5 = 4194318 bytes. Sizes are compared first and the contents
    // through EXPECT_TRUE, as a failing EXPECT_EQ would print both strings.
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_FALSE(raw_peer::WaitReadable(peer, 200));  // the dropped messages never come
}

TEST_F(TcpTransportTest, ALastReplyEndsTheConnectionAndReturnsToTheClient) {
    platform::Socket peer = ServerSide();
    TarqMessage logout = Packet("OK.LOGOUT\r\n\r\n", "", TarqMessage::TYPE_LAST_REPLY);
    ASSERT_TRUE(m_transport.Send(logout));
    // The sent message itself comes back through the client's Message, hence the comparison with
    // its own code. Waiting for it ensures that the connection has ended before the next Send is
    // tried.
    ASSERT_TRUE(m_client.WaitForEvent(TarqMessage::TYPE_LAST_REPLY, logout.GetCode()));
    TarqMessage later = Packet("LATER\r\n\r\n", "");
    EXPECT_FALSE(m_transport.Send(later));
    EXPECT_EQ(raw_peer::RecvExactly(peer, 13), "OK.LOGOUT\r\n\r\n");
}

TEST_F(TcpTransportTest, TheCaptureLogShowsThePacketLineWithoutPasswords) {
    ASSERT_TRUE(platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\TARQ\\" + platform::ProgramName() + "\\log")
                    .WriteDword("capture", 6));
    TarqTransportSocket transport(0, TarqTransportSocket::TYPE_TCP, kHandleReference);
    raw_peer::Pair pair = raw_peer::ConnectedPair();
    ASSERT_TRUE(TarqTransportSocketBody::Of(transport)->SetSocket(std::move(pair.accepted)));
    ASSERT_TRUE(transport.Start());
    TarqMessage login = Packet("SSP/1.0 LOGIN user.auth user=\"bob\" Password=\"s3cret\"\r\n\r\n", "");
    ASSERT_TRUE(transport.Send(login));
    ASSERT_EQ(raw_peer::RecvExactly(pair.peer, 56).size(), 56u);
    // The check for the absent password further down means something only once the entry has been
    // written.
    ASSERT_TRUE(WaitLogged("Send <-"));
    // The expected text shows the form of the log line: the value in quotes becomes "***", and
    // each "\r\n" appears as "$#".
    EXPECT_TRUE(Logged("SSP/1.0 LOGIN user.auth user=\"bob\" Password=\"***\"$#$#"));
    EXPECT_FALSE(Logged("s3cret"));
    transport.Exit();
}

}  // namespace
