#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// An IPv4 address and port, both in host byte order (127.0.0.1 is 0x7f000001).
struct SocketAddress {
    uint32_t ip = 0;
    uint16_t port = 0;

    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// The any-address (0.0.0.0) and the loopback address (127.0.0.1).
inline constexpr uint32_t kAnyAddress = 0;
inline constexpr uint32_t kLoopbackAddress = 0x7f000001;

// Dotted text of an address: "a.b.c.d".
std::string FormatIPv4(uint32_t ip);

// Reads an address as Winsock's inet_addr does: one to four parts, each decimal, octal with a
// leading 0 or hexadecimal with 0x ("127.1" is 127.0.0.1, "010.0.0.1" is 8.0.0.1); whatever
// follows a blank is ignored. Nullopt for anything else, the empty text included.
std::optional<uint32_t> ParseIPv4(std::string_view text);

// Looks a host name or a dotted address up and answers its first IPv4 address. May block for as
// long as the system's resolver takes. On failure sets the last error (WinsockError.h) to
// WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_RECOVERY, WSANO_DATA or the system error, and answers
// nullopt; the empty name is not found.
std::optional<uint32_t> ResolveIPv4(std::string_view host);

// The 16-byte IPv4 socket address as Winsock lays it out in memory: family 2 (two bytes, low byte
// first), port and address in network order, eight zero bytes. Datagram senders and destinations
// travel in this form.
inline constexpr size_t kWinsockAddressSize = 16;
void ToWinsockAddress(const SocketAddress& address, std::span<uint8_t, kWinsockAddressSize> out);
// Nullopt when fewer than 16 bytes are given or the family is not 2.
std::optional<SocketAddress> FromWinsockAddress(std::span<const uint8_t> bytes);

enum class SocketType { kStream, kDatagram };

// Shutdown directions, as SD_RECEIVE, SD_SEND and SD_BOTH.
enum class ShutdownHow { kReceive, kSend, kBoth };

// One piece of a gathered send.
struct SocketBuffer {
    const void* data = nullptr;
    size_t size = 0;
};

// An IPv4 TCP or UDP socket, opened close-on-exec, closed by the destructor. Move-only.
//
// Calls report failure as Winsock does: false, an invalid Socket or -1, with the reason as a
// Winsock code in the calling thread's last error (WSAGetLastError). On a non-blocking socket a
// call that would wait fails with WSAEWOULDBLOCK. Calls interrupted by a signal are repeated.
//
// One thread uses a socket at a time, with one exception: Shutdown may be called from another
// thread while a thread is blocked in Accept or Recv on the same socket, and wakes it (a blocked
// Accept then fails with WSAEINVAL). Close must wait until the other thread is out of its call.
class Socket {
public:
    Socket() = default;
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    // Opens a new socket of the given type. False when this object holds one already
    // (WSAEINVAL) or when the system refuses.
    bool Create(SocketType type, bool nonBlocking);

    bool IsValid() const { return m_fd >= 0; }
    SocketType Type() const { return m_type; }
    // The system descriptor, for registering with an EventLoop; -1 when there is none.
    int Descriptor() const { return m_fd; }

    bool SetNonBlocking(bool nonBlocking);

    bool Bind(const SocketAddress& local);
    // The system clamps the backlog to its maximum.
    bool Listen(int backlog);
    // Takes one connection: its socket (blocking unless asked otherwise, close-on-exec) and, when
    // `peer` is given, the peer's address. An invalid Socket on failure.
    Socket Accept(bool nonBlocking, SocketAddress* peer = nullptr);
    // Moves the socket to the lowest free descriptor when that is below its own. A blocked Accept
    // takes its descriptor number when it begins, so a connection that comes later may carry a
    // number far above the lowest free one. False when the socket could not be moved.
    bool MoveToLowestDescriptor();

    // Connects a stream socket, or sets a datagram socket's default peer. A non-blocking stream
    // socket answers false with WSAEWOULDBLOCK while the connection is under way; writability then
    // tells that it is done and PendingError how it ended. The any-address (0.0.0.0) is refused
    // with WSAEADDRNOTAVAIL, as Winsock refuses it; the system would take it for this host.
    bool Connect(const SocketAddress& remote);
    // Takes the socket's pending error (SO_ERROR) as a Winsock code: 0 after a connect that
    // succeeded, WSAECONNREFUSED, WSAETIMEDOUT, ... after one that failed. -1 when it cannot be read.
    int PendingError();

    // Sends without ever raising SIGPIPE. Answers the number of bytes taken, which on a stream
    // socket may be fewer than given; -1 on failure. A datagram is sent whole or not at all.
    int64_t Send(const void* data, size_t size);
    // Sends the buffers in order in one call, starting `skip` bytes into them, so that a caller
    // that got a partial count completes the same message by calling again with the bytes sent so
    // far. Answers the bytes taken (0 when `skip` covers everything), -1 on failure. At most 1024
    // buffers go into one call; the count then ends inside the sequence. Nothing is copied.
    int64_t SendGather(std::span<const SocketBuffer> buffers, size_t skip = 0);
    // Sends one datagram to `to`; the any-address is refused with WSAEADDRNOTAVAIL as on Windows.
    int64_t SendTo(const void* data, size_t size, const SocketAddress& to);

    // Receives at most `size` bytes: the count, 0 when a stream peer has closed (or for an empty
    // datagram), -1 on failure. A datagram larger than `size` fails with WSAEMSGSIZE; its first
    // `size` bytes are in the buffer and the rest is lost, as on Windows.
    int64_t Recv(void* buffer, size_t size);
    // As Recv, and gives the sender's address.
    int64_t RecvFrom(void* buffer, size_t size, SocketAddress& from);

    // Kernel buffer sizes in bytes. The system keeps twice the size asked for its own book-keeping
    // and reports that; these answer half of it, so a size set reads back as set unless the
    // system capped it.
    bool SetReceiveBufferSize(int bytes);
    bool GetReceiveBufferSize(int& bytes);
    bool SetSendBufferSize(int bytes);
    bool GetSendBufferSize(int& bytes);

    // SO_LINGER: on with 0 seconds makes Close reset the connection at once (no TIME_WAIT).
    bool SetLinger(bool on, int seconds);
    // TCP_NODELAY: on sends each write at once, without waiting for the peer's acknowledgement of
    // a small segment still in flight (Nagle's rule).
    bool SetNoDelay(bool on);
    bool GetNoDelay(bool& on) const;
    bool SetReuseAddress(bool on);
    bool SetBroadcast(bool on);

    // Joins or leaves a multicast group on the interface with address `interfaceIp` (the
    // any-address lets the system choose). Joining also switches IP_MULTICAST_ALL off, so that
    // the socket receives only the groups it joined itself, never those other sockets of the
    // host joined on the same port.
    bool JoinMulticastGroup(uint32_t group, uint32_t interfaceIp = kAnyAddress);
    bool LeaveMulticastGroup(uint32_t group, uint32_t interfaceIp = kAnyAddress);
    bool SetMulticastTtl(int ttl);
    bool SetMulticastLoop(bool on);
    bool SetMulticastInterface(uint32_t interfaceIp);

    bool Shutdown(ShutdownHow how);
    // Closes the socket; true when there was none. The object holds none afterwards either way.
    bool Close();

    bool GetLocalAddress(SocketAddress& address) const;
    bool GetPeerAddress(SocketAddress& address) const;

private:
    Socket(int fd, SocketType type) : m_fd(fd), m_type(type) {}

    bool SetIntOption(int level, int option, int value);
    bool GetIntOption(int level, int option, int& value) const;
    bool ChangeMembership(int option, uint32_t group, uint32_t interfaceIp);
    int64_t Receive(void* buffer, size_t size, SocketAddress* from);

    int m_fd = -1;
    SocketType m_type = SocketType::kStream;
};

}  // namespace platform
