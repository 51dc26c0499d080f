/*
 * Turns the readiness events of an EventLoop into one-shot handler calls. Create registers the
 * descriptor; from then on OnReady chooses the action by m_state, and the read, accept and send
 * paths clear their enable flag before calling the handler, while later calls by the owner can set
 * it again. UpdateInterest derives the watched events from state and flags, so a change to them
 * reaches the loop only once it has run. Since a handler may close or destroy the socket, work
 * that follows a report first checks that the same socket is still there.
 */
#include "platform/AsyncSocket.h"

#include <errno.h>
#include <sys/socket.h>

#include <utility>

#include "platform/WinsockError.h"

namespace platform {

AsyncSocket::AsyncSocket(EventLoop& loop) : m_loop(loop) {}

// The flag is shared with any Report still on the stack, which reads it after its handler has
// destroyed this object.
AsyncSocket::~AsyncSocket() {
    *m_alive = false;
    Close();
}

bool AsyncSocket::Create(SocketType type, uint16_t port, AsyncSocketHandlers handlers) {
    if (m_socket.IsValid()) {
        WSASetLastError(WSAEINVAL);
        return false;
    }
    if (!m_socket.Create(type, true)) return false;
    if (port != 0 && !m_socket.Bind(SocketAddress{kAnyAddress, port})) {
        // Closing may change the last error, so the reason for the failed bind is kept and put
        // back for the caller.
        const int error = WSAGetLastError();
        m_socket.Close();
        WSASetLastError(error);
        return false;
    }
    m_handlers = std::make_shared<const AsyncSocketHandlers>(std::move(handlers));
    m_state = State::kOpen;
    m_broken = false;
    // A datagram socket can be read and written at once; a stream socket waits for Connect or Listen.
    m_readEnabled = m_writeWanted = type == SocketType::kDatagram;
    // Registration starts with nothing watched, and m_interest says so. UpdateInterest then asks
    // for both directions on a datagram socket and for nothing yet on a stream.
    m_interest = 0;
    if (!m_loop.Add(m_socket.Descriptor(), 0, [this](unsigned events) { OnReady(events); })) {
        m_socket.Close();
        m_state = State::kNone;
        WSASetLastError(WSAEINVAL);
        return false;
    }
    UpdateInterest();
    return true;
}

bool AsyncSocket::Connect(const SocketAddress& remote) {
    const bool connected = m_socket.Connect(remote);
    // A connect that succeeds at once also passes through kConnecting, so onConnect comes from the
    // loop and not from inside this call.
    if (m_socket.Type() == SocketType::kStream && (m_state == State::kOpen || m_state == State::kEnded) &&
        (connected || WSAGetLastError() == WSAEWOULDBLOCK)) {
        m_state = State::kConnecting;
        UpdateInterest();
    }
    return connected;
}

bool AsyncSocket::Listen(int backlog) {
    if (!m_socket.Listen(backlog)) return false;
    m_state = State::kListening;
    m_readEnabled = true;
    UpdateInterest();
    return true;
}

Socket AsyncSocket::Accept(bool nonBlocking, SocketAddress* peer) {
    Socket accepted = m_socket.Accept(nonBlocking, peer);
    // Enabled again whether or not a connection was taken, so a failed accept does not silence the
    // listener.
    if (m_state == State::kListening && !m_readEnabled) {
        m_readEnabled = true;
        UpdateInterest();
    }
    return accepted;
}

int64_t AsyncSocket::Send(const void* data, size_t size) {
    const int64_t sent = m_socket.Send(data, size);
    // Only a send that would block asks for onSend. A short count does not, so the owner must go
    // on sending until WSAEWOULDBLOCK to hear of new room.
    if (sent < 0 && WSAGetLastError() == WSAEWOULDBLOCK && !m_writeWanted) {
        m_writeWanted = true;
        UpdateInterest();
    }
    return sent;
}

int64_t AsyncSocket::SendTo(const void* data, size_t size, const SocketAddress& to) {
    const int64_t sent = m_socket.SendTo(data, size, to);
    if (sent < 0 && WSAGetLastError() == WSAEWOULDBLOCK && !m_writeWanted) {
        m_writeWanted = true;
        UpdateInterest();
    }
    return sent;
}

int64_t AsyncSocket::Recv(void* buffer, size_t size) {
    const int64_t received = m_socket.Recv(buffer, size);
    // In kEnded the events stay off, so a read after the close brings no second report.
    if ((m_state == State::kConnected || m_state == State::kOpen) && !m_readEnabled) {
        m_readEnabled = true;
        UpdateInterest();
    }
    return received;
}

int64_t AsyncSocket::RecvFrom(void* buffer, size_t size, SocketAddress& from) {
    const int64_t received = m_socket.RecvFrom(buffer, size, from);
    if ((m_state == State::kConnected || m_state == State::kOpen) && !m_readEnabled) {
        m_readEnabled = true;
        UpdateInterest();
    }
    return received;
}

bool AsyncSocket::Close() {
    if (!m_socket.IsValid()) return true;
    // Leaves the loop while the descriptor is still open; once closed, its number can be given to
    // another file.
    m_loop.Remove(m_socket.Descriptor());
    // Lets a Report under way notice the Close even when its handler has already made a new socket
    // with Create.
    ++m_generation;
    m_state = State::kNone;
    m_readEnabled = m_writeWanted = m_broken = false;
    m_interest = 0;
    return m_socket.Close();
}

void AsyncSocket::UpdateInterest() {
    unsigned interest = 0;
    switch (m_state) {
        case State::kConnecting:
            interest = kIoWrite;
            break;
        case State::kListening:
            interest = m_readEnabled ? kIoRead : 0;
            break;
        case State::kConnected:
            interest = (m_readEnabled ? kIoRead : 0) | (m_writeWanted && !m_broken ? kIoWrite : 0);
            break;
        case State::kOpen:
            if (m_socket.Type() == SocketType::kDatagram) {
                interest = (m_readEnabled ? kIoRead : 0) | (m_writeWanted ? kIoWrite : 0);
            }
            break;
        case State::kNone:
        case State::kEnded:
            break;
    }
    // The loop is called only when the set differs, so running this after any change costs little.
    if (interest != m_interest && m_socket.IsValid()) {
        m_loop.Modify(m_socket.Descriptor(), interest);
        m_interest = interest;
    }
}

bool AsyncSocket::Report(HandlerMember which, int error) {
    // Both held by copies: a handler may close or destroy this socket while it runs.
    const std::shared_ptr<const AsyncSocketHandlers> handlers = m_handlers;
    const std::function<void(int)>& handler = (*handlers).*which;
    if (!handler) return true;
    const std::shared_ptr<bool> alive = m_alive;
    const uint64_t generation = m_generation;
    handler(error);
    // The local copy is read first: if the handler destroyed the object, m_generation no longer
    // exists.
    return *alive && m_generation == generation;
}

void AsyncSocket::OnReady(unsigned events) {
    switch (m_state) {
        case State::kConnecting:
            OnConnectDone();
            break;
        case State::kListening:
            if (m_readEnabled) {
                // Cleared before the report because the handler's own Accept sets it again;
                // clearing it afterwards would undo that and stop further reports.
                m_readEnabled = false;
                UpdateInterest();
                Report(&AsyncSocketHandlers::onAccept, 0);
            }
            break;
        case State::kConnected:
            if ((events & (kIoError | kIoHangUp)) != 0) m_broken = true;
            // Errors and hang-ups take the reading path too, where the peek finds remaining data
            // first and the end after it.
            if (m_readEnabled && (events & (kIoRead | kIoError | kIoHangUp)) != 0) {
                const uint64_t generation = m_generation;
                const std::shared_ptr<bool> alive = m_alive;
                OnStreamReadable();
                // The state is checked as well, because a close report leaves kEnded and no onSend
                // may follow it.
                if (!*alive || m_generation != generation || m_state != State::kConnected) return;
            }
            if (m_writeWanted && (events & kIoWrite) != 0) {
                m_writeWanted = false;
                UpdateInterest();
                if (!Report(&AsyncSocketHandlers::onSend, 0)) return;
            }
            UpdateInterest();
            break;
        case State::kOpen:
            OnDatagramReady(events);
            break;
        case State::kNone:
        case State::kEnded:
            break;
    }
}

void AsyncSocket::OnConnectDone() {
    int error = m_socket.PendingError();
    // A negative result means the query itself failed, and its own code becomes the outcome.
    if (error < 0) error = WSAGetLastError();
    if (error == 0) {
        m_state = State::kConnected;
        // Winsock reports the socket writable right after the connect.
        m_readEnabled = m_writeWanted = true;
    } else {
        m_state = State::kEnded;
    }
    UpdateInterest();
    Report(&AsyncSocketHandlers::onConnect, error);
}

void AsyncSocket::OnStreamReadable() {
    // Even a report without the peer's shut-down may hold nothing but the end: the system's poll
    // counts an end being queued on another processor as readable before it marks the shut-down.
    char byte;
    // The peek leaves the byte for the owner's Recv. A result of 1 means data and 0 the end; on
    // EAGAIN or EINTR m_readEnabled stays set, so the next event tries again.
    const ssize_t peeked = recv(m_socket.Descriptor(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0) {
        m_readEnabled = false;
        UpdateInterest();
        Report(&AsyncSocketHandlers::onReceive, 0);
        return;
    }
    if (peeked < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // Every byte before the close has been read: the close itself is the event now.
    const int error = peeked == 0 ? 0 : WsaErrorFromErrno(errno);
    // State and flags are settled before onClose runs, since its handler may destroy the object.
    m_state = State::kEnded;
    m_readEnabled = m_writeWanted = false;
    UpdateInterest();
    Report(&AsyncSocketHandlers::onClose, error);
}

void AsyncSocket::OnDatagramReady(unsigned events) {
    if (m_readEnabled && (events & (kIoRead | kIoError)) != 0) {
        m_readEnabled = false;
        UpdateInterest();
        // After a false answer m_writeWanted may be gone or belong to a new socket, so the write
        // half is skipped.
        if (!Report(&AsyncSocketHandlers::onReceive, 0)) return;
    }
    if (m_writeWanted && (events & kIoWrite) != 0) {
        m_writeWanted = false;
        UpdateInterest();
        Report(&AsyncSocketHandlers::onSend, 0);
    }
}

}  // namespace platform
