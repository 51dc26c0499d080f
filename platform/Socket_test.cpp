/*
 * Exercises Socket on the real network stack over the loopback address: text and byte forms of
 * addresses, then streams, options, datagrams and multicast. Outside the multicast test, ports are
 * chosen by the system and read back, so no fixed port has to be free. A failure is checked as a
 * false or -1 result followed by WSAGetLastError, read before another socket call can replace the
 * code. Connect and accept can run one after the other on one thread, because the kernel completes
 * a connection into the listener's backlog before Accept takes it.
 */
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/EventLoop.h"
#include "platform/WinsockError.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Waits up to ten seconds for `events` on the socket.
bool WaitFor(const Socket& socket, unsigned events) {
    // The callback keeps references to locals of this function, so the descriptor is removed from
    // the loop before returning. The 100 rounds of 100 ms make up the ten seconds; the first
    // matching event ends them early.
    EventLoop loop;
    bool ready = false;
    loop.Add(socket.Descriptor(), events, [&](unsigned got) { ready = (got & events) != 0; });
    for (int i = 0; i < 100 && !ready; ++i) loop.RunOnce(100);
    loop.Remove(socket.Descriptor());
    return ready;
}

// A socket of the given type bound to a free port of the loopback address.
Socket BoundLoopback(SocketType type, SocketAddress& local, bool nonBlocking = false) {
    // Port 0 asks the system for a free port, and GetLocalAddress then tells the caller which one
    // it got. The checks are EXPECT because gtest's ASSERT macros only work in functions returning
    // void.
    Socket socket;
    EXPECT_TRUE(socket.Create(type, nonBlocking));
    EXPECT_TRUE(socket.Bind(SocketAddress{kLoopbackAddress, 0}));
    EXPECT_TRUE(socket.GetLocalAddress(local));
    return socket;
}

// A connected pair of stream sockets: the client's end and the accepted end.
struct Connection {
    Socket client;
    Socket server;
};

// Works on a single thread: the blocking Connect returns once the kernel has queued the connection
// in the backlog, and Accept then picks it up. The listener goes away on return, which does not
// affect the accepted connection.
Connection Connect() {
    SocketAddress address;
    Socket listener = BoundLoopback(SocketType::kStream, address);
    EXPECT_TRUE(listener.Listen(4));
    Connection connection;
    EXPECT_TRUE(connection.client.Create(SocketType::kStream, false));
    EXPECT_TRUE(connection.client.Connect(address));
    connection.server = listener.Accept(false);
    EXPECT_TRUE(connection.server.IsValid());
    return connection;
}

// The path of a program in the usual folders; empty when there is none.
std::string FindProgram(const std::string& name) {
    for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
        const std::string path = folder + name;
        if (std::filesystem::exists(path)) return path;
    }
    return {};
}

// Runs a program for at most a minute: its exit code, or -1 when it could not run or did not end.
int RunProgram(std::vector<std::string> argv, ChildProcess::Options options = {}) {
    // The bare name in argv[0] is replaced by its full path, so argv must hold at least the
    // program's name. A name found in no folder becomes empty and gives -1 without starting
    // anything.
    argv[0] = FindProgram(argv[0]);
    ChildProcess child;
    if (argv[0].empty() || !child.Start(argv, options)) return -1;
    return child.Wait(60000).value_or(-1);
}

TEST(SocketAddressTest, DottedTextReadsAsWinsockReadsIt) {
    const struct {
        const char* text;
        std::optional<uint32_t> ip;
    } cases[] = {
        {"192.168.1.2", 0xC0A80102},
        {"127.1", 0x7f000001},
        {"010.0.0.1", 0x08000001},  // a leading zero is octal
        {"0x7f.0.0.1", 0x7f000001},
        {"1.2.3.4 and more", 0x01020304},
        {"255.255.255.255", 0xffffffff},
        {"256.0.0.1", std::nullopt},
        {"1.2.3.4x", std::nullopt},
        {"camera", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseIPv4(c.text), c.ip) << c.text;
    // The view is 12 characters long and includes the NUL, which must not count as the end of the
    // text: the same input cut at the NUL would be a valid 1.2.3.4.
    EXPECT_EQ(ParseIPv4(std::string_view("1.2.3.4\0junk", 12)), std::nullopt);
    EXPECT_EQ(FormatIPv4(0xC0A80102), "192.168.1.2");
    EXPECT_EQ(FormatIPv4(0), "0.0.0.0");
}

TEST(SocketAddressTest, NamesAndDottedAddressesResolve) {
    EXPECT_EQ(ResolveIPv4("localhost"), kLoopbackAddress);
    EXPECT_EQ(ResolveIPv4("10.1.2.3"), 0x0A010203u);
    // Clearing the code first shows that the one read below was set by the failing ResolveIPv4 and
    // is not left over from an earlier call.
    WSASetLastError(0);
    EXPECT_EQ(ResolveIPv4(""), std::nullopt);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
}

TEST(SocketAddressTest, TheWinsockFormHasFamilyPortAndAddressInPlace) {
    std::array<uint8_t, kWinsockAddressSize> bytes;
    // Filling with a nonzero byte shows that ToWinsockAddress writes the eight trailing zeros
    // itself instead of leaving what was there.
    bytes.fill(0xee);
    ToWinsockAddress(SocketAddress{0xC0A80102, 8080}, bytes);
    // The family 2 is stored low byte first, while port and address are in network order: 8080 is
    // 0x1f90, so 0x1f comes before 0x90.
    const std::array<uint8_t, kWinsockAddressSize> expected{2, 0, 0x1f, 0x90, 192, 168, 1, 2,
                                                            0, 0, 0,    0,    0,   0,   0, 0};
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(FromWinsockAddress(bytes), (SocketAddress{0xC0A80102, 8080}));
    // Fifteen bytes are one short of the full form and must be refused, not read past their end.
    EXPECT_EQ(FromWinsockAddress(std::span<const uint8_t>(bytes).first(15)), std::nullopt);
    bytes[0] = 23;  // not IPv4
    EXPECT_EQ(FromWinsockAddress(bytes), std::nullopt);
}

TEST(SocketTcpTest, BytesTravelBothWaysAndTheCloseReadsAsZero) {
    SocketAddress address;
    Socket listener = BoundLoopback(SocketType::kStream, address);
    // Even the largest int has to be accepted as a backlog.
    ASSERT_TRUE(listener.Listen(0x7fffffff));
    Socket client;
    ASSERT_TRUE(client.Create(SocketType::kStream, false));
    ASSERT_TRUE(client.Connect(address));
    SocketAddress peer;
    Socket server = listener.Accept(false, &peer);
    ASSERT_TRUE(server.IsValid());
    SocketAddress clientLocal;
    ASSERT_TRUE(client.GetLocalAddress(clientLocal));
    // The client was never bound, so the system picked its port on connecting. Accept's peer,
    // GetPeerAddress on the server and the client's own local address must all name that same
    // port.
    EXPECT_EQ(peer, clientLocal);
    SocketAddress serverPeer;
    ASSERT_TRUE(server.GetPeerAddress(serverPeer));
    EXPECT_EQ(serverPeer, clientLocal);

    const std::string header = "abc";
    const std::string payload = "defg";
    // SendGather's second argument is an offset into the pieces taken as one run of bytes. The run
    // here is "abcdefg"; offset 2 skips "ab" and sends "c" and "defg", 5 bytes. The empty piece
    // with a null pointer adds nothing, and offset 7 is the end, which gives 0 and not an error.
    const SocketBuffer pieces[] = {
        {header.data(), header.size()}, {nullptr, 0}, {payload.data(), payload.size()}};
    EXPECT_EQ(client.SendGather(pieces, 2), 5);  // starts two bytes in
    EXPECT_EQ(client.SendGather(pieces, 7), 0);  // nothing left
    char buffer[16] = {};
    EXPECT_EQ(server.Recv(buffer, sizeof(buffer)), 5);
    EXPECT_EQ(std::string(buffer, 5), "cdefg");

    EXPECT_EQ(server.Send("reply", 5), 5);
    EXPECT_EQ(client.Recv(buffer, sizeof(buffer)), 5);
    EXPECT_EQ(std::string(buffer, 5), "reply");

    // The client has read the whole reply by now. On Linux, closing with unread bytes would reset
    // the connection, and the server would then see an error instead of the 0 that marks an
    // orderly end.
    EXPECT_TRUE(client.Close());
    EXPECT_FALSE(client.IsValid());
    EXPECT_EQ(server.Recv(buffer, sizeof(buffer)), 0);
}

TEST(SocketTcpTest, ALargeGatheredSendIsCompletedAcrossPartialSendsToASlowReader) {
    SocketAddress address;
    Socket listener = BoundLoopback(SocketType::kStream, address);
    // Both buffers are kept small, and set before listening and connecting, so that four megabytes
    // cannot fit in flight and the sender has to stop partway.
    ASSERT_TRUE(listener.SetReceiveBufferSize(16384));  // inherited by the accepted socket
    ASSERT_TRUE(listener.Listen(1));
    Socket client;
    ASSERT_TRUE(client.Create(SocketType::kStream, false));
    ASSERT_TRUE(client.SetSendBufferSize(16384));
    ASSERT_TRUE(client.Connect(address));
    ASSERT_TRUE(client.SetNonBlocking(true));
    Socket server = listener.Accept(false);
    ASSERT_TRUE(server.IsValid());

    const std::string header = "DATA 1 4194304\r\n";
    // The payload is 4 << 20 = 4194304 bytes, the number given in the header. The pattern repeats
    // every 251 bytes, which does not divide the 4096-byte reads, so a lost or repeated block
    // would shift it and show in the comparison.
    std::string payload(4 << 20, '\0');
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 7) % 251);
    const std::string terminator = "\r\n\r\n";
    const std::string expected = header + payload + terminator;

    std::string received;
    // Until the join, only this thread touches `received`. It sleeps after every 64 KiB or so,
    // which keeps it behind the sender; an error or an early end of the stream stops it.
    std::thread reader([&] {
        std::vector<char> buffer(4096);
        size_t sinceNap = 0;
        while (received.size() < expected.size()) {
            const int64_t count = server.Recv(buffer.data(), buffer.size());
            if (count <= 0) break;
            received.append(buffer.data(), static_cast<size_t>(count));
            sinceNap += static_cast<size_t>(count);
            if (sinceNap >= 65536) {
                sinceNap = 0;
                std::this_thread::sleep_for(1ms);
            }
        }
    });

    const SocketBuffer pieces[] = {{header.data(), header.size()},
                                   {payload.data(), payload.size()},
                                   {terminator.data(), terminator.size()}};
    size_t sent = 0;
    int calls = 0;
    int wouldBlock = 0;
    // `sent` counts from the start of the header, across all pieces, so each call resumes where
    // the last one stopped. With a 16-byte header, an offset of 4194320 lands exactly on the
    // terminator. While bytes are left, the only result allowed besides progress is -1 with
    // WSAEWOULDBLOCK, after which the loop waits for room.
    while (sent < expected.size()) {
        const int64_t count = client.SendGather(pieces, sent);
        if (count > 0) {
            sent += static_cast<size_t>(count);
            ++calls;
            continue;
        }
        ASSERT_EQ(count, -1);
        ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
        ++wouldBlock;
        ASSERT_TRUE(WaitFor(client, kIoWrite));
    }
    // The join has to come before `received` is read here. The two counts below prove that the
    // transfer really was split and really did block; without them a send completed in one call
    // would pass unnoticed.
    reader.join();
    EXPECT_GT(calls, 1);
    EXPECT_GT(wouldBlock, 0);
    EXPECT_EQ(sent, expected.size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of four megabytes
    // each.
    EXPECT_TRUE(received == expected)
        << "received " << received.size() << " of " << expected.size() << " bytes";
}

TEST(SocketTcpTest, AConnectToAPortNobodyListensOnIsRefused) {
    SocketAddress address;
    Socket bound = BoundLoopback(SocketType::kStream, address);  // holds the port, does not listen

    Socket blocking;
    ASSERT_TRUE(blocking.Create(SocketType::kStream, false));
    EXPECT_FALSE(blocking.Connect(address));
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    // The second read shows that fetching the code does not clear it, and pins the number behind
    // the name.
    EXPECT_EQ(WSAGetLastError(), 10061);

    Socket nonBlocking;
    ASSERT_TRUE(nonBlocking.Create(SocketType::kStream, true));
    // A non-blocking connect fails with WSAEWOULDBLOCK even though the attempt is under way. Its
    // outcome comes later: the socket turns writable on refusal as well as on success, and only
    // PendingError tells the two apart.
    EXPECT_FALSE(nonBlocking.Connect(address));
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    ASSERT_TRUE(WaitFor(nonBlocking, kIoWrite));
    EXPECT_EQ(nonBlocking.PendingError(), WSAECONNREFUSED);
}

TEST(SocketTcpTest, ANonBlockingConnectReportsSuccessWhenWritable) {
    SocketAddress address;
    Socket listener = BoundLoopback(SocketType::kStream, address);
    ASSERT_TRUE(listener.Listen(1));
    Socket client;
    ASSERT_TRUE(client.Create(SocketType::kStream, true));
    EXPECT_FALSE(client.Connect(address));
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    ASSERT_TRUE(WaitFor(client, kIoWrite));
    EXPECT_EQ(client.PendingError(), 0);
    // The listener is blocking, but the connection is already complete at this point, so Accept
    // finds it in the backlog.
    EXPECT_TRUE(listener.Accept(false).IsValid());
}

TEST(SocketTcpTest, AConnectToTheAnyAddressIsRefusedAsOnWindows) {
    Socket listener;
    // The listener is non-blocking so that the Accept below, which should find an empty queue,
    // returns at once instead of hanging the test.
    ASSERT_TRUE(listener.Create(SocketType::kStream, true));
    ASSERT_TRUE(listener.Bind(SocketAddress{kAnyAddress, 0}));
    ASSERT_TRUE(listener.Listen(1));
    SocketAddress local;
    ASSERT_TRUE(listener.GetLocalAddress(local));

    Socket client;
    ASSERT_TRUE(client.Create(SocketType::kStream, false));
    EXPECT_FALSE(client.Connect(SocketAddress{kAnyAddress, local.port}));
    EXPECT_EQ(WSAGetLastError(), WSAEADDRNOTAVAIL);
    // Nothing reached the listener, which the host would have taken 0.0.0.0 for.
    EXPECT_FALSE(listener.Accept(false).IsValid());
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    // Datagrams follow the same rule: SendTo refuses the any address as a destination.
    Socket datagram;
    ASSERT_TRUE(datagram.Create(SocketType::kDatagram, false));
    EXPECT_EQ(datagram.SendTo("x", 1, SocketAddress{kAnyAddress, local.port}), -1);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRNOTAVAIL);
}

TEST(SocketTcpTest, ABlockedAcceptIsWokenByShutdownFromAnotherThread) {
    SocketAddress address;
    Socket listener = BoundLoopback(SocketType::kStream, address);
    ASSERT_TRUE(listener.Listen(1));
    std::promise<void> entering;
    // The error code is read inside the thread that called Accept, because Winsock keeps the last
    // error per thread; the main thread would see its own.
    auto accepted = std::async(std::launch::async, [&] {
        entering.set_value();
        Socket socket = listener.Accept(false);
        return std::make_pair(socket.IsValid(), WSAGetLastError());
    });
    entering.get_future().wait();
    std::this_thread::sleep_for(50ms);  // most likely blocked by now; the result is the same either way
    EXPECT_TRUE(listener.Shutdown(ShutdownHow::kBoth));
    if (accepted.wait_for(10s) != std::future_status::ready) {
        // A future from std::async waits for its thread when destroyed, so leaving the test with
        // Accept still blocked would hang it. A connection made here lets Accept return first.
        Socket unblock;  // let the thread go before failing
        unblock.Create(SocketType::kStream, false);
        unblock.Connect(address);
        FAIL() << "accept was not woken by shutdown";
    }
    const auto [valid, error] = accepted.get();
    EXPECT_FALSE(valid);
    EXPECT_EQ(error, WSAEINVAL);
}

TEST(SocketTcpTest, AResetConnectionFailsSendsWithoutRaisingSigpipe) {
    Connection connection = Connect();
    // Lingering for zero seconds turns the close into a reset instead of an orderly end. Waiting
    // for readability then makes sure the reset has arrived before the client is tried.
    ASSERT_TRUE(connection.server.SetLinger(true, 0));
    ASSERT_TRUE(connection.server.Close());  // resets the connection
    ASSERT_TRUE(WaitFor(connection.client, kIoRead));
    char buffer[8];
    // Reading the reset uses up the socket's pending error, and on Linux a later send then fails
    // as a broken pipe. The Send below must still report WSAECONNRESET.
    EXPECT_EQ(connection.client.Recv(buffer, sizeof(buffer)), -1);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    // The connection is gone: sending fails (with SIGPIPE's default this process would end here).
    EXPECT_EQ(connection.client.Send("x", 1), -1);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
}

TEST(SocketOptionTest, BufferSizesReadBackAsSet) {
    Socket socket;
    ASSERT_TRUE(socket.Create(SocketType::kStream, false));
    ASSERT_TRUE(socket.SetReceiveBufferSize(65536));
    ASSERT_TRUE(socket.SetSendBufferSize(32768));
    int receive = 0;
    int send = 0;
    ASSERT_TRUE(socket.GetReceiveBufferSize(receive));
    ASSERT_TRUE(socket.GetSendBufferSize(send));
    // Linux doubles the size it is given and reports the doubled value, so an exact match means
    // that the getters give back the caller's number.
    EXPECT_EQ(receive, 65536);
    EXPECT_EQ(send, 32768);
    EXPECT_TRUE(socket.SetReuseAddress(true));
    EXPECT_TRUE(socket.SetLinger(true, 0));
}

TEST(SocketOptionTest, AFailingCallLeavesItsWinsockCode) {
    // A Socket on which Create was never called has no descriptor; using it fails with
    // WSAENOTSOCK.
    Socket none;
    EXPECT_FALSE(none.Bind(SocketAddress{kLoopbackAddress, 0}));
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);

    SocketAddress taken;
    // `first` has to stay open while `second` tries the same address. The failed Bind leaves
    // `second` with its socket, which is why a further Create is refused instead of replacing it.
    Socket first = BoundLoopback(SocketType::kStream, taken);
    Socket second;
    ASSERT_TRUE(second.Create(SocketType::kStream, false));
    EXPECT_FALSE(second.Bind(taken));
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
    EXPECT_FALSE(second.Create(SocketType::kStream, false));  // holds one already
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST(SocketUdpTest, DatagramsTravelBothWaysWithTheSendersAddress) {
    SocketAddress first;
    SocketAddress second;
    Socket a = BoundLoopback(SocketType::kDatagram, first);
    Socket b = BoundLoopback(SocketType::kDatagram, second);
    ASSERT_EQ(a.SendTo("ping", 4, second), 4);
    char buffer[64];
    SocketAddress from;
    ASSERT_EQ(b.RecvFrom(buffer, sizeof(buffer), from), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    EXPECT_EQ(from, first);

    // The sender's address, kept in its Winsock form, sends the reply back.
    std::array<uint8_t, kWinsockAddressSize> kept;
    ToWinsockAddress(from, kept);
    ASSERT_EQ(b.SendTo("pong!", 5, *FromWinsockAddress(kept)), 5);
    ASSERT_EQ(a.RecvFrom(buffer, sizeof(buffer), from), 5);
    EXPECT_EQ(std::string(buffer, 5), "pong!");
    EXPECT_EQ(from, second);

    // A connected datagram socket sends to its peer with Send; an empty datagram reads as 0.
    ASSERT_TRUE(a.Connect(second));
    ASSERT_EQ(a.Send("", 0), 0);
    // Unlike on a stream, 0 does not mean here that the peer has closed.
    EXPECT_EQ(b.Recv(buffer, sizeof(buffer)), 0);
}

TEST(SocketUdpTest, BroadcastNeedsTheBroadcastOption) {
    Socket receiver;
    ASSERT_TRUE(receiver.Create(SocketType::kDatagram, false));
    ASSERT_TRUE(receiver.Bind(SocketAddress{kAnyAddress, 0}));
    SocketAddress local;
    ASSERT_TRUE(receiver.GetLocalAddress(local));
    const SocketAddress broadcast{*ParseIPv4("127.255.255.255"), local.port};

    Socket sender;
    ASSERT_TRUE(sender.Create(SocketType::kDatagram, false));
    EXPECT_EQ(sender.SendTo("all", 3, broadcast), -1);
    EXPECT_EQ(WSAGetLastError(), WSAEACCES);
    ASSERT_TRUE(sender.SetBroadcast(true));
    ASSERT_EQ(sender.SendTo("all", 3, broadcast), 3);

    ASSERT_TRUE(WaitFor(receiver, kIoRead));
    char buffer[8];
    SocketAddress from;
    ASSERT_EQ(receiver.RecvFrom(buffer, sizeof(buffer), from), 3);
    EXPECT_EQ(std::string(buffer, 3), "all");
}

TEST(SocketUdpTest, ADatagramLargerThanTheBufferIsReportedAndLost) {
    SocketAddress receiverAddress;
    Socket receiver = BoundLoopback(SocketType::kDatagram, receiverAddress);
    SocketAddress senderAddress;
    Socket sender = BoundLoopback(SocketType::kDatagram, senderAddress);
    // The queue holds 3000, 5 and 3000 bytes against a buffer of 2048. The small one in the middle
    // shows that the rest of the first was dropped and not returned by the next read; the last one
    // is left for Recv.
    const std::string large(3000, 'L');
    ASSERT_EQ(sender.SendTo(large.data(), large.size(), receiverAddress), 3000);
    ASSERT_EQ(sender.SendTo("small", 5, receiverAddress), 5);
    ASSERT_EQ(sender.SendTo(large.data(), large.size(), receiverAddress), 3000);

    std::vector<char> buffer(2048);
    SocketAddress from;
    EXPECT_EQ(receiver.RecvFrom(buffer.data(), buffer.size(), from), -1);
    EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
    ASSERT_EQ(receiver.RecvFrom(buffer.data(), buffer.size(), from), 5);  // the large one is gone
    EXPECT_EQ(std::string(buffer.data(), 5), "small");
    EXPECT_EQ(receiver.Recv(buffer.data(), buffer.size()), -1);  // Recv detects it too
    EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
}

// Multicast needs a route for the groups, so the test runs in a network namespace of its own
// (a child process of this test program) with only the loopback interface, up, routing them.
TEST(SocketMulticastTest, AMemberReceivesItsGroupOnlyAndNothingOnceItLeft) {
    if (std::getenv("TARQ_TEST_NETNS") == nullptr) {
        // This trial run separates a host that does not permit namespaces, where the test is
        // skipped, from a failure of the test itself.
        if (RunProgram({"unshare", "-n", "true"}) != 0) {
            GTEST_SKIP()
                << "cannot make a network namespace with 'unshare -n' here; multicast is tested only "
                   "inside one, never on the host's interfaces";
        }
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string filter =
            std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
        // The link is resolved here, in the test program. Passed on unresolved, /proc/self/exe
        // would name unshare in the child.
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        ChildProcess::Options inNamespace;
        // The variable tells the child that it is already inside; without it the child would start
        // another child in turn. The filter limits it to this one test.
        inNamespace.environment.emplace_back("TARQ_TEST_NETNS", "1");
        EXPECT_EQ(RunProgram({"unshare", "-n", "--", self, filter}, inNamespace), 0)
            << "the test failed inside its network namespace (see its output above)";
        return;
    }
    ASSERT_EQ(RunProgram({"ip", "link", "set", "lo", "up"}), 0);
    ASSERT_EQ(RunProgram({"ip", "route", "add", "224.0.0.0/4", "dev", "lo"}), 0);

    const uint32_t groupA = *ParseIPv4("239.1.2.3");
    const uint32_t groupB = *ParseIPv4("239.1.2.4");
    const uint16_t port = 5000;
    // Two members of different groups on one port, as two cameras' streams would be.
    Socket memberA;
    Socket memberB;
    for (Socket* member : {&memberA, &memberB}) {
        // Non-blocking members let the checks for nothing received return -1 at once. Address
        // reuse must be set before Bind, or the second member could not take the same port.
        ASSERT_TRUE(member->Create(SocketType::kDatagram, true));
        ASSERT_TRUE(member->SetReuseAddress(true));
        ASSERT_TRUE(member->Bind(SocketAddress{kAnyAddress, port}));
    }
    // By default, Linux also hands a socket bound to the any address the datagrams of groups that
    // other sockets on the host have joined. Each member must get its own group only.
    ASSERT_TRUE(memberA.JoinMulticastGroup(groupA));
    ASSERT_TRUE(memberB.JoinMulticastGroup(groupB));

    Socket sender;
    ASSERT_TRUE(sender.Create(SocketType::kDatagram, false));
    ASSERT_TRUE(sender.SetMulticastInterface(kLoopbackAddress));
    ASSERT_TRUE(sender.SetMulticastTtl(1));
    // Sender and members share one host, so the datagrams have to be looped back to arrive at all.
    ASSERT_TRUE(sender.SetMulticastLoop(true));
    ASSERT_EQ(sender.SendTo("frame", 5, SocketAddress{groupA, port}), 5);

    ASSERT_TRUE(WaitFor(memberA, kIoRead));
    char buffer[16];
    SocketAddress from;
    ASSERT_EQ(memberA.RecvFrom(buffer, sizeof(buffer), from), 5);
    EXPECT_EQ(std::string(buffer, 5), "frame");
    // Group A's datagram must not reach the member of group B although it shares the port.
    EXPECT_EQ(memberB.RecvFrom(buffer, sizeof(buffer), from), -1);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    // memberA has already read "frame", so its queue is empty here, and the -1 at the end means
    // that neither "later" nor "for B" was delivered to it.
    ASSERT_TRUE(memberA.LeaveMulticastGroup(groupA));
    ASSERT_EQ(sender.SendTo("later", 5, SocketAddress{groupA, port}), 5);
    ASSERT_EQ(sender.SendTo("for B", 5, SocketAddress{groupB, port}), 5);
    ASSERT_TRUE(WaitFor(memberB, kIoRead));  // sent after group A's, so A's would be there by now
    EXPECT_EQ(memberB.RecvFrom(buffer, sizeof(buffer), from), 5);
    EXPECT_EQ(std::string(buffer, 5), "for B");
    EXPECT_EQ(memberA.RecvFrom(buffer, sizeof(buffer), from), -1);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

}  // namespace
}  // namespace platform
