#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/EventLoop.h"
#include "platform/Socket.h"

namespace platform {

// What an asynchronous socket tells its owner, each with the event's Winsock error code (0 when
// none). An empty handler leaves that event unreported.
struct AsyncSocketHandlers {
    std::function<void(int error)> onConnect;  // a connect has ended, well (0) or not
    std::function<void(int error)> onReceive;  // data (or a datagram) can be read
    std::function<void(int error)> onSend;     // data can be sent again
    std::function<void(int error)> onAccept;   // a connection waits to be accepted
    std::function<void(int error)> onClose;    // the peer closed (0) or the connection broke
};

// A socket whose network events are handed to its handlers on the thread of an EventLoop (a
// MessageThread's), the way Winsock posts asynchronous-selection events to a window: one
// report per event, re-enabled as Winsock re-enables it. After onReceive the next one comes only
// after a call of Recv or RecvFrom (again at once when data remain); after onAccept, after Accept;
// onSend comes once after a connect has succeeded (and once after Create of a datagram socket),
// and again only after a Send or SendTo failed with WSAEWOULDBLOCK; onConnect and onClose come
// once. A stream peer's close is reported only once the data before it have been read.
//
// Used only on the loop's thread, which runs every handler; a handler may close or destroy the
// socket. Sockets are non-blocking: calls answer WSAEWOULDBLOCK where they would wait. Telling
// data from a close costs one peeking receive per readable report of a stream socket.
class AsyncSocket {
public:
    explicit AsyncSocket(EventLoop& loop);
    // Closes the socket; no handler runs afterwards.
    ~AsyncSocket();
    AsyncSocket(const AsyncSocket&) = delete;
    AsyncSocket& operator=(const AsyncSocket&) = delete;

    // Makes the socket and starts reporting its events; binds it to `port` on every local address
    // when the port is not 0. False when a socket exists already (WSAEINVAL), or when making,
    // registering or binding fails (the socket is then closed again).
    bool Create(SocketType type, uint16_t port, AsyncSocketHandlers handlers);

    bool IsValid() const { return m_socket.IsValid(); }

    // Starts connecting a stream socket; its outcome arrives as onConnect. False with
    // WSAEWOULDBLOCK while it is under way, as on Windows; any other failure is reported here
    // only. On a datagram socket it sets the default peer and answers at once.
    bool Connect(const SocketAddress& remote);
    bool Listen(int backlog);
    Socket Accept(bool nonBlocking, SocketAddress* peer = nullptr);

    int64_t Send(const void* data, size_t size);
    int64_t SendTo(const void* data, size_t size, const SocketAddress& to);
    int64_t Recv(void* buffer, size_t size);
    int64_t RecvFrom(void* buffer, size_t size, SocketAddress& from);

    // Ends reporting and closes the socket; no handler runs afterwards. True when there was none.
    bool Close();

    // The socket itself, for options, shutdown and addresses. Reading, writing and accepting go
    // through this class, which re-enables the events.
    Socket& GetSocket() { return m_socket; }

private:
    enum class State { kNone, kOpen, kConnecting, kConnected, kListening, kEnded };
    using HandlerMember = std::function<void(int)> AsyncSocketHandlers::*;

    void OnReady(unsigned events);
    void OnConnectDone();
    void OnStreamReadable();
    void OnDatagramReady(unsigned events);
    void UpdateInterest();
    // Calls one of the handlers; false when the socket was closed or destroyed meanwhile.
    bool Report(HandlerMember which, int error);

    EventLoop& m_loop;
    Socket m_socket;
    std::shared_ptr<const AsyncSocketHandlers> m_handlers;
    State m_state = State::kNone;
    bool m_readEnabled = false;  // the next readable (or acceptable) state is reported
    bool m_writeWanted = false;  // the next writable state is reported
    bool m_broken = false;       // the system reported an error or hang-up on the connection
    unsigned m_interest = 0;     // what the loop watches now
    uint64_t m_generation = 0;   // counts Close calls
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace platform
