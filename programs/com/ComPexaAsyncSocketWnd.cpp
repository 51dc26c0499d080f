/*
 * Wraps an asynchronous socket whose connect, receive and close events are posted as messages to a
 * thread instead of calling the owner directly. Create comes first; without a valid socket the
 * data calls return 0, the others false, and Connect also posts its failure.
 */
#include "programs/com/ComPexaAsyncSocketWnd.h"

#include "platform/Socket.h"
#include "platform/WinsockError.h"

namespace {

constexpr int kDrainPiece = 100;

}  // namespace

ComPexaAsyncSocketWnd::ComPexaAsyncSocketWnd(platform::MessageThread& thread, int32_t wParam, int32_t noDrain)
    : m_thread(thread), m_socket(thread.Loop()), m_wParam(wParam), m_noDrain(noDrain) {}

// By default the sending side is shut down first, then bytes already received are read and thrown
// away, since closing with unread data can make TCP reset the connection. A nonzero m_noDrain
// skips this, and after Close there is nothing left to do.
ComPexaAsyncSocketWnd::~ComPexaAsyncSocketWnd() {
    if (!m_socket.IsValid()) return;
    platform::Socket& socket = m_socket.GetSocket();
    if (m_noDrain == 0 && m_linger == 0) {
        socket.Shutdown(platform::ShutdownHow::kSend);
        char discard[kDrainPiece];
        while (m_socket.Recv(discard, sizeof discard) > 0) {
        }
        socket.Shutdown(platform::ShutdownHow::kBoth);
    } else if (m_linger == 1) {
        // Lingering for zero seconds makes the close abortive: unsent data is dropped and the peer
        // sees a reset.
        socket.SetLinger(true, 0);
    }
    m_socket.Close();
}

bool ComPexaAsyncSocketWnd::Create(uint16_t port, platform::SocketType type) {
    platform::AsyncSocketHandlers handlers;
    // The handlers read the message ids when an event fires, so ids set after Create still take
    // effect.
    handlers.onConnect = [this](int error) { Post(m_msgConnect, error); };
    handlers.onReceive = [this](int error) { Post(m_msgRead, error); };
    handlers.onClose = [this](int error) { Post(m_msgClose, error); };
    return m_socket.Create(type, port, std::move(handlers));
}

// False has two meanings: with WSAEWOULDBLOCK the connect is under way and onConnect reports
// later; otherwise it failed and the message is posted here. Port 70000 or a host name instead of
// an IPv4 address gives WSAEINVAL.
bool ComPexaAsyncSocketWnd::Connect(const std::string& address, int port) {
    int error = platform::WSAENOTSOCK;
    if (m_socket.IsValid()) {
        const std::optional<uint32_t> ip = platform::ParseIPv4(address);
        if (ip && port >= 0 && port <= 65535) {
            if (m_socket.Connect(platform::SocketAddress{*ip, static_cast<uint16_t>(port)})) return true;
            error = platform::WSAGetLastError();
            if (error == platform::WSAEWOULDBLOCK) return false;
        } else {
            error = platform::WSAEINVAL;
        }
    }
    // A connect that fails at once has its outcome reported as an event too, so that the session
    // hears of it the one way.
    Post(m_msgConnect, error);
    // Set after Post, which may itself change the thread's last error.
    platform::WSASetLastError(error);
    return false;
}

int ComPexaAsyncSocketWnd::Send(const void* data, int length) {
    if (!m_socket.IsValid()) return 0;
    if (length < 0) return -1;
    return static_cast<int>(m_socket.Send(data, static_cast<size_t>(length)));
}

int ComPexaAsyncSocketWnd::Recv(void* buffer, int size) {
    if (!m_socket.IsValid()) return 0;
    if (size < 0) return -1;
    return static_cast<int>(m_socket.Recv(buffer, static_cast<size_t>(size)));
}

// The address and port are written only when a datagram was received; on failure they keep their
// values.
int ComPexaAsyncSocketWnd::RecvFrom(void* buffer, int size, std::string& address, int& port) {
    if (!m_socket.IsValid()) return 0;
    if (size < 0) return -1;
    platform::SocketAddress from;
    const int64_t received = m_socket.RecvFrom(buffer, static_cast<size_t>(size), from);
    if (received < 0) return -1;
    address = platform::FormatIPv4(from.ip);
    port = from.port;
    return static_cast<int>(received);
}

bool ComPexaAsyncSocketWnd::SetSockOpt(Option option, int value) {
    if (!m_socket.IsValid()) return false;
    switch (option) {
        case Option::kReceiveBuffer:
            return m_socket.GetSocket().SetReceiveBufferSize(value);
    }
    return false;
}

bool ComPexaAsyncSocketWnd::Shutdown(platform::ShutdownHow how) {
    return m_socket.IsValid() && m_socket.GetSocket().Shutdown(how);
}

// Clamps to 0 or 1, so -3 gives 0 and 7 gives 1. Only the destructor acts on it.
void ComPexaAsyncSocketWnd::SetLinger(int value) { m_linger = value < 0 ? 0 : value >= 2 ? 1 : value; }

bool ComPexaAsyncSocketWnd::GetSockName(std::string& address, int& port) {
    if (!m_socket.IsValid()) return false;
    platform::SocketAddress local;
    if (!m_socket.GetSocket().GetLocalAddress(local)) return false;
    address = platform::FormatIPv4(local.ip);
    port = local.port;
    return true;
}

void ComPexaAsyncSocketWnd::Close() {
    m_socket.Close();
    // Later messages carry a new token, distinct from the one posted with the closed socket's
    // events.
    m_alive = std::make_shared<const int>(0);
}

// An id of 0 means the owner does not want that event.
void ComPexaAsyncSocketWnd::Post(platform::MessageId id, int error) {
    if (id == 0) return;
    m_thread.PostThreadMessage(id, static_cast<uintptr_t>(m_wParam), error, m_alive);
}
