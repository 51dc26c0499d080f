#include "framework/transport/TarqServerSocketTcpSspWin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "framework/transport/TarqTransportSocketTcpSspWin.h"
#include "framework/transport/testing/FakeSessionManagers.h"
#include "framework/transport/testing/RawSocketPeer.h"
#include "framework/transport/testing/TransportTestTables.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/ProgramName.h"
#include "platform/Registry.h"
#include "platform/WinsockError.h"

namespace {

void SetTransportType(uint32_t type) {
    platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\Tarq\\" + platform::ProgramName() + "\\conf")
        .WriteDword("TarqServerSocket.transportSocketType", type);
}

uint16_t FreePort() {
    platform::SocketAddress address;
    platform::Socket probe = raw_peer::Listen(address);
    return address.port;
}

int CountLogged(const std::string& part, int level = 0) {
    int count = 0;
    for (const RecordingLogWriter::Entry& entry : TransportTestTables::Recorder().Entries())
        if ((entry.text + "|" + entry.text2).find(part) != std::string::npos && (level == 0 || entry.level == level))
            ++count;
    return count;
}

class ServerSocketTest : public ::testing::Test {
protected:
    ServerSocketTest() {
        fake_sessions::Script::Get().Clear();
        fake_sessions::Script::Get().SetHandler([](TarqMessage& message, int) {
            message.GetValues().SetString("/command", "OK.LOGIN");
            return TarqMessage::RET_OK;
        });
    }
    ~ServerSocketTest() override { fake_sessions::Script::Get().Clear(); }

    // The peers stay connected until the transports have gone with the stand-in manager.
    std::vector<platform::Socket> m_clients;
    TransportTestTables m_tables;
    BaseFactoryEntry<TarqTransportSocketTcpSspWin> m_fused{false, 0, TarqTransportSocket::TYPE_TCP_SSP, 0};
    fake_sessions::Tables m_fakes;
};

TEST_F(ServerSocketTest, EachAcceptedConnectionGetsATransportOfItsOwnFromTheManager) {
    SetTransportType(6);
    TarqServerSocketTcpSspWin server(0);
    EXPECT_EQ(server.GetTransportType(), 6);
    const uint16_t port = FreePort();
    ASSERT_TRUE(server.Start(port));

    std::set<std::string> replies;
    std::vector<platform::Socket>& clients = m_clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(raw_peer::Connect(platform::SocketAddress{platform::kLoopbackAddress, port}));
        ASSERT_TRUE(raw_peer::SendAll(clients.back(), "SSP/1.0 LOGIN service.x\r\n\r\n"));
        const std::string reply = raw_peer::RecvExactly(clients.back(), 35);
        EXPECT_EQ(reply.substr(0, 8), "SSP/1.0/");
        replies.insert(reply);
    }
    // Three connections, three sessions: 1001, 1002 and 1003 of the stand-in manager.
    EXPECT_EQ(replies, (std::set<std::string>{"SSP/1.0/1001 OK.LOGIN service.x\r\n\r\n",
                                              "SSP/1.0/1002 OK.LOGIN service.x\r\n\r\n",
                                              "SSP/1.0/1003 OK.LOGIN service.x\r\n\r\n"}));
    EXPECT_TRUE(server.Stop());
}

TEST_F(ServerSocketTest, APortOutsideTheRangeIsRefusedAndStopEndsABlockedAcceptQuietly) {
    TarqServerSocketTcpSspWin server(0);
    EXPECT_FALSE(server.Start(65536));
    EXPECT_FALSE(server.Start(-1));
    EXPECT_FALSE(server.Stop());
    ASSERT_TRUE(server.Start(FreePort()));
    platform::SleepMilliseconds(50);  // the accept thread is blocked in accept now
    const uint32_t before = platform::TickCount();
    EXPECT_TRUE(server.Stop());
    EXPECT_LT(platform::TickCount() - before, 5000u);  // not held until the 10 s exit time-out
    EXPECT_EQ(CountLogged("", 2), 0);  // no accept error after Stop
}

TEST_F(ServerSocketTest, AConnectionNoTransportCanServeIsClosedAtOnce) {
    SetTransportType(1);  // the text-packet layer, which this test has not registered
    TarqServerSocketTcpSspWin server(0);
    const uint16_t port = FreePort();
    ASSERT_TRUE(server.Start(port));
    platform::Socket client = raw_peer::Connect(platform::SocketAddress{platform::kLoopbackAddress, port});
    ASSERT_TRUE(client.IsValid());
    EXPECT_EQ(raw_peer::RecvAll(client), "");  // closed by the server, not left hanging
    EXPECT_EQ(CountLogged("transport create error"), 1);
    EXPECT_TRUE(server.Stop());
}

// With no descriptor left, accept fails again and again: the tries back off (10 ms doubling)
// instead of spinning and logging a thousand times a second; once descriptors are free again
// the waiting connection is served. Runs in a child with a small descriptor limit.
TEST_F(ServerSocketTest, AcceptThatKeepsFailingBacksOffAndRecovers) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer runtimes need descriptors of their own for their checks";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the sanitizer runtimes need descriptors of their own for their checks";
#endif
#endif
    if (std::getenv("TARQ_TEST_FEW_FILES") == nullptr) {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
        platform::ChildProcess::Options options;
        options.environment.emplace_back("TARQ_TEST_FEW_FILES", "1");
        platform::ChildProcess child;
        ASSERT_TRUE(child.Start({"/usr/bin/prlimit", "--nofile=128:128", "--",
                                 std::filesystem::read_symlink("/proc/self/exe").string(), filter},
                                options));
        EXPECT_EQ(child.Wait(60000).value_or(-1), 0);
        return;
    }
    SetTransportType(6);
    TarqServerSocketTcpSspWin server(0);
    const uint16_t port = FreePort();
    ASSERT_TRUE(server.Start(port));
    platform::Socket client;
    ASSERT_TRUE(client.Create(platform::SocketType::kStream, false));
    std::vector<platform::Socket> hog;
    for (;;) {
        platform::Socket socket;
        if (!socket.Create(platform::SocketType::kStream, false)) break;
        hog.push_back(std::move(socket));
    }
    ASSERT_EQ(platform::WSAGetLastError(), platform::WSAEMFILE);
    ASSERT_TRUE(client.Connect(platform::SocketAddress{platform::kLoopbackAddress, port}));
    const uint32_t connected = platform::TickCount();
    platform::SleepMilliseconds(600);
    // The accept is retried, at doubling intervals from 10 ms (about seven tries in the first
    // 600 ms): a socket that spun would log thousands. A busy machine retries later, not less.
    for (int i = 0; i < 1000 && CountLogged("WSAEMFILE") < 2; ++i) platform::SleepMilliseconds(10);
    const int failures = CountLogged("WSAEMFILE");
    const uint32_t elapsed = platform::TickCount() - connected;
    EXPECT_GE(failures, 2);
    EXPECT_LE(failures, static_cast<int>(3 + elapsed / 100)) << "in " << elapsed << " ms";

    hog.clear();
    ASSERT_TRUE(raw_peer::SendAll(client, "SSP/1.0 LOGIN service.x\r\n\r\n"));
    EXPECT_EQ(raw_peer::RecvExactly(client, 35), "SSP/1.0/1001 OK.LOGIN service.x\r\n\r\n");
    EXPECT_TRUE(server.Stop());
}

}  // namespace
