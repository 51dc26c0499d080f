#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/AsyncSocket.h"
#include "platform/MessageThread.h"

// The socket of one device connection. Its network events become registered thread messages
// posted to the session thread that made it (no window exists: the thread's queue is the
// owner), each with wParam = the construction value and lParam = the event's Winsock error
// code; a message id of 0 leaves that event unreported. An event still queued when this object
// is destroyed is dropped, so it never reaches the socket of the next connection.
//
// Used only on the session thread whose loop runs the socket. Every call reports failure as a
// false or -1 result; nothing is logged here. Addresses are dotted IPv4 texts only (no name
// lookup); 0.0.0.0 is refused.
class ComPexaAsyncSocketWnd {
public:
    // `noDrain` 1: no graceful shutdown on destruction.
    ComPexaAsyncSocketWnd(platform::MessageThread& thread, int32_t wParam, int32_t noDrain);
    // Closes the connection: abortively (reset) when the linger flag is 1; else, unless no-drain,
    // shuts sending down, reads and discards what is pending, then shuts both directions down.
    ~ComPexaAsyncSocketWnd();
    ComPexaAsyncSocketWnd(const ComPexaAsyncSocketWnd&) = delete;
    ComPexaAsyncSocketWnd& operator=(const ComPexaAsyncSocketWnd&) = delete;

    void SetConnectMessage(platform::MessageId id) { m_msgConnect = id; }
    void SetReceiveMessage(platform::MessageId id) { m_msgRead = id; }
    void SetCloseMessage(platform::MessageId id) { m_msgClose = id; }

    // False when a socket exists already or cannot be made; with a port, binds to it on every
    // local address.
    bool Create(uint16_t port, platform::SocketType type);
    // True only when the connection is made at once; the usual answer is false, with the outcome
    // arriving as the connect message. A connect refused at once (no socket, not a dotted
    // address, 0.0.0.0) is posted as the connect message with its error code as well.
    bool Connect(const std::string& address, int port);
    int Send(const void* data, int length);
    // 0 at the peer's orderly close, -1 on failure (the Winsock code in WSAGetLastError).
    int Recv(void* buffer, int size);
    // One datagram of at most `size` bytes and its source (dotted address, port): its byte count,
    // 0 without a socket, -1 on failure; a longer datagram is consumed whole and answers -1
    // (WSAEMSGSIZE), never cut.
    int RecvFrom(void* buffer, int size, std::string& address, int& port);
    // The options the sessions set; false without a socket or when the system refuses.
    enum class Option { kReceiveBuffer };
    bool SetSockOpt(Option option, int value);
    bool Shutdown(platform::ShutdownHow how);
    // Below 0 gives 0, 2 and above give 1.
    void SetLinger(int value);
    int32_t GetLinger() const { return m_linger; }
    bool GetSockName(std::string& address, int& port);
    void Close();
    bool IsValid() const { return m_socket.IsValid(); }

private:
    void Post(platform::MessageId id, int error);

    platform::MessageThread& m_thread;
    platform::AsyncSocket m_socket;
    int32_t m_wParam;
    int32_t m_noDrain;
    int32_t m_linger = 0;
    platform::MessageId m_msgConnect = 0;
    platform::MessageId m_msgClose = 0;
    platform::MessageId m_msgRead = 0;
    // Expires with this object: the messages it posted are dropped then.
    std::shared_ptr<const int> m_alive = std::make_shared<const int>(0);
};
