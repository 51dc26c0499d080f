/*
 * Runs the device socket against a raw local peer and checks how a failed connect is reported, how
 * destruction looks from the other end, and that a replaced socket's events stay away from its
 * successor. The first three tests share a helper that owns a message thread and one socket: steps
 * run on that thread while the test waits, and bound messages set events that the test waits for.
 * The last test runs its own message thread against a device thread, and the two pace each other
 * through one event and one posted message.
 */
#include "programs/com/ComPexaAsyncSocketWnd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "framework/transport/testing/RawSocketPeer.h"
#include "platform/Event.h"
#include "platform/MessageThread.h"
#include "platform/WinsockError.h"

namespace {

using platform::MessageId;
using platform::RegisterMessage;

// A message thread that owns one socket window at a time, made and destroyed on that thread.
class WindowThread {
public:
    WindowThread() {
        // The error is stored before the event is set, so WaitConnect reads it only after the
        // handler has finished writing.
        m_thread.Bind(m_connect, [this](uintptr_t, intptr_t error) {
            m_connectError = static_cast<int>(error);
            m_connected.Set();
        });
        // Only signals and never calls Recv, so what the peer sent is still unread when the socket
        // is destroyed.
        m_thread.Bind(m_recv, [this](uintptr_t, intptr_t) { m_readable.Set(); });
        EXPECT_TRUE(m_thread.Start());
    }
    ~WindowThread() {
        // The socket has to go on its own thread, and before Quit, because the loop must still be
        // running to take this step.
        OnThread([this] { m_window.reset(); });
        m_thread.Quit(0);
        m_thread.Join(10000);
    }

    // Runs `step` on the thread and waits for it.
    template <typename Step>
    void OnThread(Step step) {
        // Call it from another thread only: on the message thread the wait would block the very
        // loop that has to run the step.
        platform::Event done(true, false);
        m_thread.Loop().Post([&] {
            step();
            done.Set();
        });
        done.Wait(10000);
    }

    bool Open(const std::string& address, uint16_t port) {
        bool made = false;
        OnThread([&] {
            m_window = std::make_unique<ComPexaAsyncSocketWnd>(m_thread, 0, 0);
            m_window->SetConnectMessage(m_connect);
            m_window->SetReceiveMessage(m_recv);
            made = m_window->Create(0, platform::SocketType::kStream);
            // The result is ignored because false is the usual answer. The message ids are set
            // before this call, since a connect refused at once is posted from inside it.
            m_window->Connect(address, port);
        });
        return made;
    }
    // A timeout gives -1, which differs from 0 for success and from the codes the tests expect.
    int WaitConnect() { return m_connected.Wait(10000) ? m_connectError : -1; }
    bool WaitReadable() { return m_readable.Wait(10000); }
    void Destroy(int linger) {
        OnThread([&] {
            m_window->SetLinger(linger);
            m_window.reset();
        });
    }
    ComPexaAsyncSocketWnd& Window() { return *m_window; }

private:
    platform::MessageThread m_thread;
    MessageId m_connect = RegisterMessage("WM_TEST_WND_CONNECT");
    MessageId m_recv = RegisterMessage("WM_TEST_WND_RECV");
    std::unique_ptr<ComPexaAsyncSocketWnd> m_window;
    platform::Event m_connected{false, false};
    platform::Event m_readable{false, false};
    int m_connectError = 0;
};

// How the peer's end saw the connection end: 0 a FIN, else the Winsock code of the failure.
int EndSeenByPeer(platform::Socket& peer) {
    char bytes[4096];
    // Bytes still in flight are read and thrown away until the connection ends; -1 means that
    // nothing arrived in time.
    for (;;) {
        if (!raw_peer::WaitReadable(peer)) return -1;
        const int64_t n = peer.Recv(bytes, sizeof bytes);
        if (n == 0) return 0;
        if (n < 0) return platform::WSAGetLastError();
    }
}

uint16_t ClosedPort() {
    platform::SocketAddress address;
    // The listener ends with this function, leaving a port number that was just free and has
    // nobody listening on it, so a connect there is refused.
    platform::Socket listener = raw_peer::Listen(address);
    return address.port;
}

TEST(ComPexaAsyncSocketWndTest, AConnectThatFailsIsPostedWithItsCode) {
    const struct {
        std::string address;
        bool openPort;
        int error;
    } cases[] = {
        {"127.0.0.1", false, platform::WSAECONNREFUSED},
        {"0.0.0.0", true, platform::WSAEADDRNOTAVAIL},  // refused as Winsock refuses it
        {"localhost", true, platform::WSAEINVAL},       // dotted addresses only
        {"", true, platform::WSAEINVAL},
    };
    platform::SocketAddress open;
    // Stays open through all cases: a bad address that was wrongly tried would find a listener
    // here, so the expected error can only come from the address.
    platform::Socket listener = raw_peer::Listen(open);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        WindowThread thread;
        ASSERT_TRUE(thread.Open(c.address, c.openPort ? open.port : ClosedPort()));
        EXPECT_EQ(thread.WaitConnect(), c.error);
    }
}

TEST(ComPexaAsyncSocketWndTest, DestructionClosesWithAFinEvenWithDataUnreadAndWithAResetWhenLingerIsSet) {
    for (const int linger : {0, 1}) {
        SCOPED_TRACE(linger);
        platform::SocketAddress address;
        platform::Socket listener = raw_peer::Listen(address);
        WindowThread thread;
        ASSERT_TRUE(thread.Open("127.0.0.1", address.port));
        ASSERT_EQ(thread.WaitConnect(), 0);
        platform::Socket peer = listener.Accept(false);
        ASSERT_TRUE(raw_peer::SendAll(peer, std::string(32 * 1024, 'u')));
        // The data must have arrived before the socket is destroyed. TCP normally answers a close
        // over unread data with a reset, so the FIN expected for linger 0 depends on the
        // destructor draining first.
        ASSERT_TRUE(thread.WaitReadable());
        thread.Destroy(linger);
        EXPECT_EQ(EndSeenByPeer(peer), linger == 0 ? 0 : platform::WSAECONNRESET);
    }
}

TEST(ComPexaAsyncSocketWndTest, CreateTwiceKeepsTheFirstSocketAndLingerIsClamped) {
    WindowThread thread;
    platform::SocketAddress address;
    platform::Socket listener = raw_peer::Listen(address);
    ASSERT_TRUE(thread.Open("127.0.0.1", address.port));
    thread.OnThread([&] {
        EXPECT_FALSE(thread.Window().Create(0, platform::SocketType::kStream));
        EXPECT_TRUE(thread.Window().IsValid());
        const int cases[][2] = {{5, 1}, {-3, 0}, {0, 0}, {1, 1}, {2, 1}};
        for (const auto& c : cases) {
            thread.Window().SetLinger(c[0]);
            EXPECT_EQ(thread.Window().GetLinger(), c[1]) << c[0];
        }
        // The last case left the flag at 1, which would make the destructor reset the connection.
        thread.Window().SetLinger(0);
    });
    // The first socket still completes its connect after the refused second Create.
    EXPECT_EQ(thread.WaitConnect(), 0);
}

// A thousand connections in a row, each replaced by a control message that is queued before the
// events of its socket are taken (the device has sent and closed while the thread was busy): no
// event of the closed socket reaches the one that replaced it.
TEST(ComPexaAsyncSocketWndTest, EventsOfAReplacedSocketNeverReachItsSuccessor) {
    constexpr int kCycles = 1000;
    platform::SocketAddress address;
    platform::Socket listener = raw_peer::Listen(address);
    platform::MessageThread thread;
    const MessageId connectMsg = RegisterMessage("WM_TEST_CYCLE_CONNECT");
    const MessageId recvMsg = RegisterMessage("WM_TEST_CYCLE_RECV");
    const MessageId closeMsg = RegisterMessage("WM_TEST_CYCLE_CLOSE");
    const MessageId replaceMsg = RegisterMessage("WM_TEST_CYCLE_REPLACE");
    platform::Event peerDone(false, false);
    std::thread device([&] {
        for (int i = 0; i < kCycles; ++i) {
            platform::Socket peer = listener.Accept(false);
            if (!peer.IsValid()) return;
            raw_peer::SendAll(peer, "x");
            peer.Close();
            // Posted before peerDone is set, so the replacement is already queued when the connect
            // handler stops blocking the message thread.
            thread.PostThreadMessage(replaceMsg, 0, 0);
            peerDone.Set();
        }
    });

    std::unique_ptr<ComPexaAsyncSocketWnd> window;
    // True from the start of a connect until its message is handled. A receive or close message
    // taken in that span can only belong to the previous socket.
    bool connecting = false;
    // The first call of `next` raises this to 0, so call 1001 reaches 1000 and ends the run after
    // 1000 connections.
    int cycles = -1;
    int stale = 0;
    platform::Event finished(true, false);
    auto next = [&] {
        window.reset();
        if (++cycles == kCycles) {
            finished.Set();
            return;
        }
        window = std::make_unique<ComPexaAsyncSocketWnd>(thread, 0, 0);
        window->SetConnectMessage(connectMsg);
        window->SetReceiveMessage(recvMsg);
        window->SetCloseMessage(closeMsg);
        window->Create(0, platform::SocketType::kStream);
        connecting = true;
        window->Connect("127.0.0.1", address.port);
    };
    thread.Bind(connectMsg, [&](uintptr_t, intptr_t error) {
        if (!connecting || error != 0) ++stale;
        connecting = false;
        peerDone.Wait(10000);  // the data, the close and the replacement are all on their way now
    });
    thread.Bind(recvMsg, [&](uintptr_t, intptr_t) {
        char byte;
        // A genuine event finds the single byte the device sent; any other result counts as stale.
        if (connecting || window->Recv(&byte, 1) != 1) ++stale;
    });
    thread.Bind(closeMsg, [&](uintptr_t, intptr_t) {
        if (connecting) ++stale;
    });
    thread.Bind(replaceMsg, [&](uintptr_t, intptr_t) { next(); });
    ASSERT_TRUE(thread.Start());
    thread.Loop().Post(next);
    EXPECT_TRUE(finished.Wait(120000));
    thread.Quit(0);
    EXPECT_TRUE(thread.Join(10000));
    // Comes before the join: if the run stopped short, the device thread may still be in Accept,
    // and it leaves early only on an invalid socket.
    listener.Shutdown(platform::ShutdownHow::kBoth);
    device.join();
    EXPECT_EQ(cycles, kCycles);
    // Written on the message thread alone and read after its Join, so it needs no lock.
    EXPECT_EQ(stale, 0);
}

}  // namespace
