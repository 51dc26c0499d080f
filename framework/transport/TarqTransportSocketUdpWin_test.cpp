/*
 * Drives the UDP transport through its handle against plain loopback sockets, one test for each
 * set-up: client, server, broadcast and multicast. Received data comes in on the transport's own
 * event thread, so a test first waits on m_client for a byte count and only then looks at the
 * messages. That count is the total since the test began, not the size of the next datagram. Log
 * expectations search the recorder of the transport tables, which the transport's own entries
 * reach.
 */
#include "framework/transport/TarqTransportSocketUdpWin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "framework/transport/testing/RawSocketPeer.h"
#include "framework/transport/testing/TestTransportClient.h"
#include "framework/transport/testing/TransportTestTables.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/WinsockError.h"

namespace {

// The bytes are copied in first; SetData then gets no source, only the length of the data window.
BaseMemoryBlock Block(const std::string& bytes) {
    BaseMemoryBlock block(static_cast<int>(bytes.size()), 0, kHandleReference);
    std::memcpy(block.GetTop(), bytes.data(), bytes.size());
    block.SetData(nullptr, static_cast<int>(bytes.size()));
    return block;
}

// The message carries no header block, which is enough for a client set-up but makes Send refuse
// it in receive-from mode.
TarqMessage Datagram(const std::string& bytes) {
    TarqMessage message(0, 0, kHandleReference);
    message.SetData(Block(bytes));
    return message;
}

// The size is passed explicitly, so zero bytes, as in a binary address header, stay in the string.
std::string Text(const BaseMemoryBlock& constBlock) {
    BaseMemoryBlock block(constBlock, kHandleReference);
    return std::string(reinterpret_cast<const char*>(block.GetData()), static_cast<size_t>(block.GetSize()));
}

// Port 0 lets the system choose, which is why the address is read back after the bind. The checks
// are EXPECT because ASSERT cannot be used in a function that returns a value.
platform::Socket BoundDatagram(uint32_t ip, uint16_t port, platform::SocketAddress& local) {
    platform::Socket socket;
    EXPECT_TRUE(socket.Create(platform::SocketType::kDatagram, false));
    EXPECT_TRUE(socket.SetReuseAddress(true));
    EXPECT_TRUE(socket.Bind(platform::SocketAddress{ip, port}));
    EXPECT_TRUE(socket.GetLocalAddress(local));
    return socket;
}

// Waits before reading and answers a marker text on silence or error, so a failed comparison shows
// what happened. The buffer exceeds the largest UDP payload over IPv4 (65507 bytes), so nothing is
// cut here.
std::string RecvDatagram(platform::Socket& socket, platform::SocketAddress& from) {
    if (!raw_peer::WaitReadable(socket)) return "<nothing>";
    char buffer[65536];
    const int64_t n = socket.RecvFrom(buffer, sizeof(buffer), from);
    return n < 0 ? "<error>" : std::string(buffer, static_cast<size_t>(n));
}

uint16_t FreeUdpPort() {
    platform::SocketAddress local;
    platform::Socket probe = BoundDatagram(platform::kLoopbackAddress, 0, local);
    return local.port;
}

// Level 0 accepts an entry of any level. The "|" between the two texts keeps a part from matching
// across their border by accident.
bool Logged(const std::string& part, int level = 0) {
    for (const RecordingLogWriter::Entry& entry : TransportTestTables::Recorder().Entries())
        if ((entry.text + "|" + entry.text2).find(part) != std::string::npos && (level == 0 || entry.level == level))
            return true;
    return false;
}

// Counts entries, not occurrences: an entry holding the part twice counts once.
int CountLogged(const std::string& part) {
    int count = 0;
    for (const RecordingLogWriter::Entry& entry : TransportTestTables::Recorder().Entries())
        if ((entry.text + "|" + entry.text2).find(part) != std::string::npos) ++count;
    return count;
}

// The order of the members matters: they are destroyed in reverse, so the transport goes first,
// while the client it delivers to and the factory entry still exist.
class UdpTransportTest : public ::testing::Test {
protected:
    TransportTestTables m_tables;
    BaseFactoryEntry<TarqTransportSocketUdpWin> m_udpEntry{false, 0, TarqTransportSocket::TYPE_UDP, 0};
    TestTransportClient m_client;
    TarqTransportSocket m_transport{0, TarqTransportSocket::TYPE_UDP, kHandleReference};
};

TEST_F(UdpTransportTest, AClientExchangesDatagramsWithItsPeer) {
    platform::SocketAddress peerAddress;
    platform::Socket peer = BoundDatagram(platform::kLoopbackAddress, 0, peerAddress);
    ASSERT_TRUE(m_transport.SetClient(&m_client, 1));
    ASSERT_TRUE(m_transport.InitSocket("127.0.0.1", peerAddress.port, 0));

    // The client has to speak first: its port is chosen by the system, and the peer learns it only
    // from the sender address of this datagram.
    TarqMessage ping = Datagram("ping");
    ASSERT_TRUE(m_transport.Send(ping));
    platform::SocketAddress from;
    ASSERT_EQ(RecvDatagram(peer, from), "ping");
    ASSERT_EQ(peer.SendTo("pong", 4, from), 4);
    ASSERT_TRUE(m_client.WaitForBytes(4));
    EXPECT_EQ(m_client.Bytes(), "pong");
    EXPECT_EQ(m_client.LastArgument(), 1);
}

TEST_F(UdpTransportTest, AClientDropsADatagramLargerThanItsReceiveBlockAndTakesItAfterSetOption) {
    platform::SocketAddress peerAddress;
    platform::Socket peer = BoundDatagram(platform::kLoopbackAddress, 0, peerAddress);
    ASSERT_TRUE(m_transport.SetClient(&m_client, 1));
    ASSERT_TRUE(m_transport.InitSocket("127.0.0.1", peerAddress.port, 0));
    TarqMessage hello = Datagram("hi");
    ASSERT_TRUE(m_transport.Send(hello));
    platform::SocketAddress transportAddress;
    ASSERT_EQ(RecvDatagram(peer, transportAddress), "hi");

    const std::string large(3000, 'L');
    ASSERT_EQ(peer.SendTo(large.data(), large.size(), transportAddress), 3000);
    // Sent behind the large one, so its arrival shows that the large one has already been read and
    // dropped; without it the test could only wait and hope.
    ASSERT_EQ(peer.SendTo("small", 5, transportAddress), 5);
    ASSERT_TRUE(m_client.WaitForBytes(5));
    EXPECT_EQ(m_client.Bytes(), "small");  // the large one was not delivered, not even cut
    EXPECT_TRUE(Logged("WSAEMSGSIZE error data size=\t2048", 2));
    EXPECT_TRUE(Logged("WSAEMSGSIZE(The message was too large to fit into the specified buffer and was truncated.)"));

    // The new size has to work on the open socket, without another InitSocket. The wait below is
    // for 3005 bytes, as the 5 of "small" still count.
    m_transport.SetOption(65536);
    ASSERT_EQ(peer.SendTo(large.data(), large.size(), transportAddress), 3000);
    ASSERT_TRUE(m_client.WaitForBytes(5 + 3000));
    EXPECT_EQ(m_client.Bytes(), "small" + large);
}

TEST_F(UdpTransportTest, AServerAnswersEachSenderAtTheAddressItsDatagramCarried) {
    const uint16_t port = FreeUdpPort();
    ASSERT_TRUE(m_transport.SetClient(&m_client, 1));
    ASSERT_TRUE(m_transport.InitServer(port));

    platform::SocketAddress peerAddress;
    platform::Socket peer = BoundDatagram(platform::kLoopbackAddress, 0, peerAddress);
    // Far above the 2048 bytes of a client-set-up read, yet delivered whole, because receive-from
    // reads use a block of 65536.
    const std::string big(60000, 'B');
    ASSERT_EQ(peer.SendTo(big.data(), big.size(), platform::SocketAddress{platform::kLoopbackAddress, port}), 60000);
    ASSERT_TRUE(m_client.WaitForBytes(big.size()));
    std::vector<TarqMessage> received = m_client.Messages();
    ASSERT_EQ(received.size(), 1u);
    const std::string header = Text(received[0].GetHeader());
    ASSERT_EQ(header.size(), platform::kWinsockAddressSize);
    std::optional<platform::SocketAddress> sender =
        platform::FromWinsockAddress(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(header.data()), 16));
    ASSERT_TRUE(sender.has_value());
    EXPECT_EQ(*sender, peerAddress);

    // The received message, its header unchanged, goes back to its sender.
    received[0].SetData(Block("reply"));
    ASSERT_TRUE(m_transport.Send(received[0]));
    platform::SocketAddress from;
    EXPECT_EQ(RecvDatagram(peer, from), "reply");

    // Without an address block there is nowhere to send: refused, nothing goes out.
    TarqMessage noAddress = Datagram("lost");
    EXPECT_FALSE(m_transport.Send(noAddress));
    EXPECT_TRUE(Logged("send address error", 2));
    EXPECT_FALSE(raw_peer::WaitReadable(peer, 200));
}

TEST_F(UdpTransportTest, ABroadcastClientSendsToTheLoopbackBroadcastAddress) {
    platform::SocketAddress receiverAddress;
    platform::Socket receiver = BoundDatagram(platform::kAnyAddress, 0, receiverAddress);
    ASSERT_TRUE(m_transport.InitSocket("127.255.255.255", receiverAddress.port, 0));
    TarqMessage alarm = Datagram("alarm");
    ASSERT_TRUE(m_transport.Send(alarm));
    platform::SocketAddress from;
    EXPECT_EQ(RecvDatagram(receiver, from), "alarm");
}

// Multicast needs a route for the groups: the test runs again in a network namespace of its own
// (unshare -n) with only the loopback interface, up and routing 224.0.0.0/4; never on the host's
// interfaces.
int RunProgram(std::vector<std::string> argv, platform::ChildProcess::Options options = {}) {
    // Takes the first folder that holds the program. The result is its exit code, or -1 when it is
    // not found, does not start or has not ended after 60 seconds.
    for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
        if (std::filesystem::exists(folder + argv[0])) {
            argv[0] = folder + argv[0];
            platform::ChildProcess child;
            if (!child.Start(argv, options)) return -1;
            return child.Wait(60000).value_or(-1);
        }
    }
    return -1;
}

TEST_F(UdpTransportTest, AMulticastMemberReceivesItsGroupAndLogsARunOfFailedJoinsOnce) {
    // The variable tells the two runs apart: without it this process only starts itself again,
    // filtered to this one test, and takes the child's exit code as the result.
    if (std::getenv("TARQ_TEST_NETNS") == nullptr) {
        if (RunProgram({"unshare", "-n", "true"}) != 0) GTEST_SKIP() << "no network namespace with 'unshare -n' here";
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
        platform::ChildProcess::Options inNamespace;
        inNamespace.environment.emplace_back("TARQ_TEST_NETNS", "1");
        // The link is resolved here because inside the child /proc/self/exe would name unshare.
        EXPECT_EQ(RunProgram({"unshare", "-n", "--", std::filesystem::read_symlink("/proc/self/exe").string(), filter},
                             inNamespace),
                  0);
        return;
    }
    // A new network namespace starts with its loopback interface down and without routes.
    ASSERT_EQ(RunProgram({"ip", "link", "set", "lo", "up"}), 0);
    ASSERT_EQ(RunProgram({"ip", "route", "add", "224.0.0.0/4", "dev", "lo"}), 0);

    const uint16_t port = FreeUdpPort();
    ASSERT_TRUE(m_transport.SetClient(&m_client, 1));
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(m_transport.InitMulticast("10.1.2.3", port));  // not a group
    EXPECT_EQ(CountLogged("add membership error"), 1);
    ASSERT_TRUE(m_transport.InitMulticast("239.1.2.3", port));
    EXPECT_TRUE(Logged("InitMulticast ok\t5", 5));

    platform::Socket sender;
    ASSERT_TRUE(sender.Create(platform::SocketType::kDatagram, false));
    // Loopback is named as the outgoing interface, and looping lets members on the sending host
    // receive the datagrams.
    ASSERT_TRUE(sender.SetMulticastInterface(platform::kLoopbackAddress));
    ASSERT_TRUE(sender.SetMulticastTtl(1));
    ASSERT_TRUE(sender.SetMulticastLoop(true));
    const platform::SocketAddress group{*platform::ParseIPv4("239.1.2.3"), port};
    ASSERT_EQ(sender.SendTo("frame1", 6, group), 6);
    ASSERT_TRUE(m_client.WaitForBytes(6));
    EXPECT_EQ(m_client.Bytes(), "frame1");
    EXPECT_EQ(m_client.Messages()[0].GetHeader().GetSize(), 16);

    // Closed, nothing arrives; joined again, the stream goes on.
    ASSERT_TRUE(m_transport.CloseSocket());
    ASSERT_EQ(sender.SendTo("lost", 4, group), 4);
    // Gives a wrongly delivered "lost" time to arrive; it would then stand between the two frames
    // in the final comparison.
    platform::SleepMilliseconds(100);
    ASSERT_TRUE(m_transport.InitMulticast("239.1.2.3", port));
    ASSERT_EQ(sender.SendTo("frame2", 6, group), 6);
    ASSERT_TRUE(m_client.WaitForBytes(12));
    EXPECT_EQ(m_client.Bytes(), "frame1frame2");
}

}  // namespace
