#include "platform/AsyncSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/MessageThread.h"
#include "platform/ThreadId.h"
#include "platform/WinsockError.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// The events one asynchronous socket reported, in order, each checked to run on the thread.
class Journal {
public:
    explicit Journal(const MessageThread& thread) : m_thread(thread) {}

    void Add(std::string entry) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (CurrentThreadId() != m_thread.ThreadId()) m_offThread = true;
        m_entries.push_back(std::move(entry));
        m_changed.notify_all();
    }

    // Waits up to ten seconds for `count` entries and answers those there are.
    std::vector<std::string> WaitFor(size_t count) {
        std::unique_lock<std::mutex> held(m_lock);
        m_changed.wait_for(held, 10s, [&] { return m_entries.size() >= count; });
        return m_entries;
    }

    bool OffThread() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_offThread;
    }

private:
    const MessageThread& m_thread;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_entries;
    bool m_offThread = false;
};

// A message thread with one asynchronous socket, made, used and destroyed on that thread.
class AsyncSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_run = RegisterMessage("WM_TEST_ASYNC_RUN");
        m_thread.Bind(m_run, [this](uintptr_t, intptr_t) {
            const std::function<void()> task = std::move(m_task);
            task();
        });
        ASSERT_TRUE(m_thread.Start({}, [this] { m_socket.reset(); }));
    }

    void TearDown() override {
        m_thread.Quit(0);
        EXPECT_TRUE(m_thread.Join(10000));
        EXPECT_FALSE(m_journal.OffThread());
    }

    // Runs `task` on the message thread, as a message, and waits until it has.
    void OnThread(std::function<void()> task) {
        Event done(true, false);
        m_task = [&task, &done] {
            task();
            done.Set();
        };
        ASSERT_TRUE(m_thread.PostThreadMessage(m_run, 0, 0));
        ASSERT_TRUE(done.Wait(10000));
    }

    // Handlers that write every event to the journal; onReceive reads what came.
    AsyncSocketHandlers Journaling() {
        AsyncSocketHandlers handlers;
        handlers.onConnect = [this](int error) { m_journal.Add("connect " + std::to_string(error)); };
        handlers.onSend = [this](int error) { m_journal.Add("send " + std::to_string(error)); };
        handlers.onReceive = [this](int error) {
            char buffer[64];
            SocketAddress from;
            const int64_t count = m_socket->GetSocket().Type() == SocketType::kDatagram
                                      ? m_socket->RecvFrom(buffer, sizeof(buffer), from)
                                      : m_socket->Recv(buffer, sizeof(buffer));
            std::string entry = "receive " + std::to_string(error) + " " +
                                (count >= 0 ? std::string(buffer, static_cast<size_t>(count)) : "failed");
            if (m_socket->GetSocket().Type() == SocketType::kDatagram) {
                entry += " from " + std::to_string(from.port);
            }
            m_journal.Add(entry);
        };
        handlers.onAccept = [this](int error) {
            Socket accepted = m_socket->Accept(false);
            m_journal.Add("accept " + std::to_string(error) + (accepted.IsValid() ? " valid" : " invalid"));
        };
        handlers.onClose = [this](int error) {
            m_journal.Add("close " + std::to_string(error));
            m_socket.reset();  // a handler may destroy its own socket
        };
        return handlers;
    }

    // Makes the socket on the thread and starts connecting it to `address`.
    void ConnectOnThread(const SocketAddress& address) {
        OnThread([&] {
            m_socket = std::make_unique<AsyncSocket>(m_thread.Loop());
            ASSERT_TRUE(m_socket->Create(SocketType::kStream, 0, Journaling()));
            EXPECT_FALSE(m_socket->Create(SocketType::kStream, 0, Journaling()));  // has one
            EXPECT_FALSE(m_socket->Connect(address));
            EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
        });
    }

    MessageThread m_thread;
    Journal m_journal{m_thread};
    std::unique_ptr<AsyncSocket> m_socket;  // used on the message thread only

private:
    MessageId m_run = 0;
    std::function<void()> m_task;
};

Socket Listener(SocketAddress& address) {
    Socket listener;
    EXPECT_TRUE(listener.Create(SocketType::kStream, false));
    EXPECT_TRUE(listener.Bind(SocketAddress{kLoopbackAddress, 0}));
    EXPECT_TRUE(listener.Listen(4));
    EXPECT_TRUE(listener.GetLocalAddress(address));
    return listener;
}

TEST_F(AsyncSocketTest, ConnectReceiveSendAndCloseAreReportedOnTheMessageThread) {
    SocketAddress address;
    Socket listener = Listener(address);
    ConnectOnThread(address);
    Socket server = listener.Accept(false);
    ASSERT_TRUE(server.IsValid());
    EXPECT_EQ(m_journal.WaitFor(2), (std::vector<std::string>{"connect 0", "send 0"}));

    ASSERT_EQ(server.Send("hello", 5), 5);
    EXPECT_EQ(m_journal.WaitFor(3).back(), "receive 0 hello");
    ASSERT_EQ(server.Send("again", 5), 5);
    EXPECT_EQ(m_journal.WaitFor(4).back(), "receive 0 again");

    OnThread([&] { EXPECT_EQ(m_socket->Send("reply", 5), 5); });
    char buffer[8];
    ASSERT_EQ(server.Recv(buffer, sizeof(buffer)), 5);
    EXPECT_EQ(std::string(buffer, 5), "reply");

    ASSERT_EQ(server.Send("last", 4), 4);
    ASSERT_TRUE(server.Close());  // the data before the close are reported first
    EXPECT_EQ(m_journal.WaitFor(6),
              (std::vector<std::string>{"connect 0", "send 0", "receive 0 hello", "receive 0 again",
                                        "receive 0 last", "close 0"}));
}

TEST_F(AsyncSocketTest, AResetByThePeerIsReportedAsCloseWithItsCode) {
    SocketAddress address;
    Socket listener = Listener(address);
    ConnectOnThread(address);
    Socket server = listener.Accept(false);
    ASSERT_EQ(m_journal.WaitFor(2).size(), 2u);
    ASSERT_TRUE(server.SetLinger(true, 0));
    ASSERT_TRUE(server.Close());
    EXPECT_EQ(m_journal.WaitFor(3).back(), "close " + std::to_string(WSAECONNRESET));
}

// The system's poll may find a stream readable while the peer's end is being queued on another
// processor, before it counts as a shut-down: a loop that polls without pause meets that moment
// often. The end must still be reported as the close, never as data to receive.
TEST_F(AsyncSocketTest, AnEndArrivingWhileTheLoopPollsIsReportedAsCloseNotAsData) {
    constexpr int kCycles = 300;
    SocketAddress address;
    Socket listener = Listener(address);
    std::atomic<bool> spinning{true};
    std::function<void()> spin = [&] {
        if (spinning.load()) m_thread.Loop().Post(spin);
    };
    OnThread([&] { m_thread.Loop().Post(spin); });
    const std::vector<std::string> expected{"connect 0", "send 0", "close 0"};
    // Returns at the first failure, so that the spinning always ends below.
    const auto cycles = [&] {
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            const size_t start = static_cast<size_t>(cycle) * expected.size();
            ConnectOnThread(address);
            Socket server = listener.Accept(false);
            ASSERT_TRUE(server.IsValid());
            ASSERT_EQ(m_journal.WaitFor(start + 2).size(), start + 2) << "cycle " << cycle;
            ASSERT_TRUE(server.Close());
            const std::vector<std::string> entries = m_journal.WaitFor(start + expected.size());
            ASSERT_EQ(
                std::vector<std::string>(entries.begin() + static_cast<std::ptrdiff_t>(start), entries.end()),
                expected)
                << "cycle " << cycle;
        }
    };
    cycles();
    spinning.store(false);
    OnThread([] {});  // the last spin has seen the flag
}

TEST_F(AsyncSocketTest, ARefusedConnectIsReportedOnceWithItsCodeAndNothingAfter) {
    Socket bound;  // holds a port nobody listens on
    ASSERT_TRUE(bound.Create(SocketType::kStream, false));
    ASSERT_TRUE(bound.Bind(SocketAddress{kLoopbackAddress, 0}));
    SocketAddress address;
    ASSERT_TRUE(bound.GetLocalAddress(address));
    ConnectOnThread(address);
    EXPECT_EQ(m_journal.WaitFor(1), std::vector<std::string>{"connect " + std::to_string(WSAECONNREFUSED)});
    // Give the loop a few iterations to report anything it should not.
    OnThread([&] { m_thread.Loop().AddTimer(50, 0, [&] { m_journal.Add("later"); }); });
    EXPECT_EQ(m_journal.WaitFor(2),
              (std::vector<std::string>{"connect " + std::to_string(WSAECONNREFUSED), "later"}));
}

TEST_F(AsyncSocketTest, DatagramsAreReportedOneAtATimeWithTheirSender) {
    SocketAddress address;
    OnThread([&] {
        m_socket = std::make_unique<AsyncSocket>(m_thread.Loop());
        ASSERT_TRUE(m_socket->Create(SocketType::kDatagram, 0, Journaling()));
        ASSERT_TRUE(m_socket->GetSocket().Bind(SocketAddress{kLoopbackAddress, 0}));
        ASSERT_TRUE(m_socket->GetSocket().GetLocalAddress(address));
    });
    EXPECT_EQ(m_journal.WaitFor(1), std::vector<std::string>{"send 0"});
    Socket sender;
    ASSERT_TRUE(sender.Create(SocketType::kDatagram, false));
    ASSERT_TRUE(sender.Bind(SocketAddress{kLoopbackAddress, 0}));
    SocketAddress senderAddress;
    ASSERT_TRUE(sender.GetLocalAddress(senderAddress));
    ASSERT_EQ(sender.SendTo("one", 3, address), 3);
    ASSERT_EQ(sender.SendTo("two", 3, address), 3);
    const std::string from = " from " + std::to_string(senderAddress.port);
    EXPECT_EQ(m_journal.WaitFor(3),
              (std::vector<std::string>{"send 0", "receive 0 one" + from, "receive 0 two" + from}));
}

TEST_F(AsyncSocketTest, AListeningSocketReportsEachWaitingConnection) {
    SocketAddress address;
    OnThread([&] {
        m_socket = std::make_unique<AsyncSocket>(m_thread.Loop());
        ASSERT_TRUE(m_socket->Create(SocketType::kStream, 0, Journaling()));
        ASSERT_TRUE(m_socket->GetSocket().Bind(SocketAddress{kLoopbackAddress, 0}));
        ASSERT_TRUE(m_socket->Listen(4));
        ASSERT_TRUE(m_socket->GetSocket().GetLocalAddress(address));
    });
    Socket first;
    Socket second;
    for (Socket* client : {&first, &second}) {
        ASSERT_TRUE(client->Create(SocketType::kStream, false));
        ASSERT_TRUE(client->Connect(address));
    }
    EXPECT_EQ(m_journal.WaitFor(2), (std::vector<std::string>{"accept 0 valid", "accept 0 valid"}));
}

}  // namespace
}  // namespace platform
