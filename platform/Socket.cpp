/*
 * Wraps the system's IPv4 socket calls so that callers see Winsock conventions. Addresses stay in
 * host byte order and are converted just before or after a system call. When a system call on a
 * Socket fails, its errno is translated into the thread's last error and the method returns its
 * failure value. A Socket owns one descriptor, with -1 meaning none; Create or Accept supplies it,
 * moves hand it over and Close gives it up.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>

#include "platform/WinsockError.h"

namespace platform {

namespace {

constexpr size_t kMaxGatherBuffers = 1024;  // IOV_MAX on Linux

// Records errno as the thread's last Winsock error.
void SetLastErrorFromErrno() { WSASetLastError(WsaErrorFromErrno(errno)); }

// Must run directly after the failed call, since another library call in between could change
// errno.
bool FailBool() {
    SetLastErrorFromErrno();
    return false;
}

int64_t FailCount() {
    SetLastErrorFromErrno();
    return -1;
}

sockaddr_in ToSockaddr(const SocketAddress& address) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(address.port);
    result.sin_addr.s_addr = htonl(address.ip);
    return result;
}

SocketAddress FromSockaddr(const sockaddr_in& address) {
    return SocketAddress{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// For EAI_SYSTEM the cause is in errno, so this has to be called before anything else can
// overwrite it.
int WsaErrorFromResolver(int code) {
    switch (code) {
        case EAI_NONAME:
            return WSAHOST_NOT_FOUND;
        case EAI_AGAIN:
            return WSATRY_AGAIN;
        case EAI_NODATA:
        case EAI_ADDRFAMILY:
            return WSANO_DATA;
        case EAI_MEMORY:
            return WSAENOBUFS;
        case EAI_SYSTEM:
            return WsaErrorFromErrno(errno);
        default:
            return WSANO_RECOVERY;
    }
}

}  // namespace

std::string FormatIPv4(uint32_t ip) {
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xff) + "." +
           std::to_string((ip >> 8) & 0xff) + "." + std::to_string(ip & 0xff);
}

std::optional<uint32_t> ParseIPv4(std::string_view text) {
    // inet_aton reads a C string and would stop at an embedded NUL, accepting text whose remainder
    // was never looked at.
    if (HasNul(text)) return std::nullopt;
    in_addr address{};
    if (inet_aton(std::string(text).c_str(), &address) == 0) return std::nullopt;
    return ntohl(address.s_addr);
}

std::optional<uint32_t> ResolveIPv4(std::string_view host) {
    if (host.empty() || HasNul(host)) {
        WSASetLastError(WSAHOST_NOT_FOUND);
        return std::nullopt;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type the resolver may list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int result = getaddrinfo(std::string(host).c_str(), nullptr, &hints, &found);
    if (result != 0) {
        WSASetLastError(WsaErrorFromResolver(result));
        return std::nullopt;
    }
    std::optional<uint32_t> ip;
    for (const addrinfo* entry = found; entry != nullptr && !ip; entry = entry->ai_next) {
        // The size is checked before the cast, so that a shorter entry is not read as a
        // sockaddr_in.
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            ip = FromSockaddr(*reinterpret_cast<const sockaddr_in*>(entry->ai_addr)).ip;
        }
    }
    // The address was copied out as a number, so the list can be released before returning.
    freeaddrinfo(found);
    if (!ip) WSASetLastError(WSANO_DATA);
    return ip;
}

void ToWinsockAddress(const SocketAddress& address, std::span<uint8_t, kWinsockAddressSize> out) {
    // This also supplies the high byte of the family and the eight trailing zeros, which are not
    // written below.
    std::fill(out.begin(), out.end(), uint8_t{0});
    out[0] = 2;  // AF_INET as Winsock numbers it, low byte first
    // Port 8080 is 0x1F90 and is stored as 0x1F, 0x90, whatever the byte order of the host.
    out[2] = static_cast<uint8_t>(address.port >> 8);
    out[3] = static_cast<uint8_t>(address.port);
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(address.ip >> (24 - 8 * i));
}

std::optional<SocketAddress> FromWinsockAddress(std::span<const uint8_t> bytes) {
    if (bytes.size() < kWinsockAddressSize || bytes[0] != 2 || bytes[1] != 0) return std::nullopt;
    SocketAddress address;
    address.port = static_cast<uint16_t>((bytes[2] << 8) | bytes[3]);
    // Shifting in one byte at a time rebuilds the host-order value: 127, 0, 0, 1 becomes
    // 0x7f000001.
    for (int i = 0; i < 4; ++i) address.ip = (address.ip << 8) | bytes[4 + i];
    return address;
}

// The source gives up its descriptor, so its destructor does not close the socket that now belongs
// here.
Socket::Socket(Socket&& other) noexcept : m_fd(other.m_fd), m_type(other.m_type) { other.m_fd = -1; }

Socket& Socket::operator=(Socket&& other) noexcept {
    // On self-assignment Close would destroy the very socket being moved.
    if (this != &other) {
        Close();
        m_fd = other.m_fd;
        m_type = other.m_type;
        other.m_fd = -1;
    }
    return *this;
}

Socket::~Socket() { Close(); }

bool Socket::Create(SocketType type, bool nonBlocking) {
    if (IsValid()) {
        WSASetLastError(WSAEINVAL);
        return false;
    }
    const bool stream = type == SocketType::kStream;
    // Both flags are set as the socket is created. A separate fcntl would leave a moment in which
    // another thread could start a program that inherits the descriptor.
    const int fd = socket(
        AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0),
        stream ? IPPROTO_TCP : IPPROTO_UDP);
    if (fd < 0) return FailBool();
    m_fd = fd;
    m_type = type;
    return true;
}

bool Socket::SetNonBlocking(bool nonBlocking) {
    const int flags = fcntl(m_fd, F_GETFL);
    if (flags < 0) return FailBool();
    // Only O_NONBLOCK is changed and the other status flags are kept; when nothing changes, the
    // second fcntl is skipped.
    const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (wanted != flags && fcntl(m_fd, F_SETFL, wanted) < 0) return FailBool();
    return true;
}

bool Socket::Bind(const SocketAddress& local) {
    const sockaddr_in address = ToSockaddr(local);
    if (bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return FailBool();
    return true;
}

bool Socket::Listen(int backlog) {
    if (listen(m_fd, backlog) != 0) return FailBool();
    return true;
}

Socket Socket::Accept(bool nonBlocking, SocketAddress* peer) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    int fd;
    do {
        // On Linux an accepted socket does not inherit the listener's non-blocking mode, so the
        // mode is requested here.
        fd = accept4(m_fd, reinterpret_cast<sockaddr*>(&address), &length,
                     SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return Socket();
    }
    if (peer != nullptr) *peer = FromSockaddr(address);
    return Socket(fd, SocketType::kStream);
}

bool Socket::MoveToLowestDescriptor() {
    if (m_fd < 0) return false;
    // The duplicate takes the lowest free number and refers to the same open socket, so connection
    // state, options and blocking mode carry over. If this fails, the original descriptor is still
    // held.
    const int lower = fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (lower < 0) return FailBool();
    // A higher duplicate means that no lower number was free. With descriptor 5 and a duplicate of
    // 9, 9 is closed and 5 stays; with 900 and 12, 900 is closed and 12 is kept. Anything that
    // stored the old number, such as an event registration, must be given the new one.
    if (lower > m_fd) {
        close(lower);
        return true;
    }
    close(m_fd);
    m_fd = lower;
    return true;
}

bool Socket::Connect(const SocketAddress& remote) {
    if (remote.ip == kAnyAddress) {
        WSASetLastError(WSAEADDRNOTAVAIL);
        return false;
    }
    const sockaddr_in address = ToSockaddr(remote);
    if (connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return FailBool();
    return true;
}

int Socket::PendingError() {
    int error = 0;
    // Reading SO_ERROR also clears it, so the result should be kept: a second call does not report
    // the same error again.
    if (!GetIntOption(SOL_SOCKET, SO_ERROR, error)) return -1;
    return WsaErrorFromErrno(error);
}

int64_t Socket::Send(const void* data, size_t size) {
    ssize_t sent;
    do {
        // MSG_NOSIGNAL turns a broken connection into an error return instead of a SIGPIPE, which
        // by default ends the process.
        sent = send(m_fd, data, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent < 0 ? FailCount() : sent;
}

// Leaves out what was already sent and passes the rest as one scatter list. With buffers of 10, 20
// and 5 bytes and a skip of 15, the first is dropped, the second starts at offset 5 with 15 bytes
// and the third goes whole, 20 bytes in total.
int64_t Socket::SendGather(std::span<const SocketBuffer> buffers, size_t skip) {
    std::array<iovec, kMaxGatherBuffers> pieces;
    size_t count = 0;
    for (const SocketBuffer& buffer : buffers) {
        // Because of the equality, an empty buffer is passed over too and takes no slot in the
        // list.
        if (skip >= buffer.size) {
            skip -= buffer.size;
            continue;
        }
        // Tested after the skipping, so buffers already sent do not count towards the limit.
        if (count == pieces.size()) break;
        // iovec has no const form, but sendmsg only reads through the pointer.
        pieces[count].iov_base = const_cast<char*>(static_cast<const char*>(buffer.data) + skip);
        pieces[count].iov_len = buffer.size - skip;
        // The offset applies only to the first buffer that is sent; later ones start at their
        // beginning.
        skip = 0;
        ++count;
    }
    // Nothing is left to send, so no system call is made, not even for an empty datagram.
    if (count == 0) return 0;
    msghdr message{};
    message.msg_iov = pieces.data();
    message.msg_iovlen = count;
    ssize_t sent;
    do {
        sent = sendmsg(m_fd, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent < 0 ? FailCount() : sent;
}

int64_t Socket::SendTo(const void* data, size_t size, const SocketAddress& to) {
    if (to.ip == kAnyAddress) {
        WSASetLastError(WSAEADDRNOTAVAIL);
        return -1;
    }
    const sockaddr_in address = ToSockaddr(to);
    ssize_t sent;
    do {
        sent = sendto(m_fd, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                      sizeof(address));
    } while (sent < 0 && errno == EINTR);
    return sent < 0 ? FailCount() : sent;
}

int64_t Socket::Recv(void* buffer, size_t size) { return Receive(buffer, size, nullptr); }

int64_t Socket::RecvFrom(void* buffer, size_t size, SocketAddress& from) {
    return Receive(buffer, size, &from);
}

// Serves both receive calls. recvmsg is used because its msg_flags tell when a datagram did not
// fit; a plain recv would return the shortened count as if it were complete.
int64_t Socket::Receive(void* buffer, size_t size, SocketAddress* from) {
    iovec piece{buffer, size};
    sockaddr_in address{};
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    if (from != nullptr) {
        message.msg_name = &address;
        message.msg_namelen = sizeof(address);
    }
    ssize_t received;
    do {
        received = recvmsg(m_fd, &message, 0);
    } while (received < 0 && errno == EINTR);
    if (received < 0) return FailCount();
    // The sender's address is not passed on in this case, so `from` keeps its old value.
    if ((message.msg_flags & MSG_TRUNC) != 0) {
        WSASetLastError(WSAEMSGSIZE);
        return -1;
    }
    if (from != nullptr) *from = FromSockaddr(address);
    return received;
}

bool Socket::SetIntOption(int level, int option, int value) {
    if (setsockopt(m_fd, level, option, &value, sizeof(value)) != 0) return FailBool();
    return true;
}

bool Socket::GetIntOption(int level, int option, int& value) const {
    // A local result leaves the caller's value untouched when the option cannot be read.
    int result = 0;
    socklen_t length = sizeof(result);
    if (getsockopt(m_fd, level, option, &result, &length) != 0) return FailBool();
    value = result;
    return true;
}

bool Socket::SetReceiveBufferSize(int bytes) { return SetIntOption(SOL_SOCKET, SO_RCVBUF, bytes); }

bool Socket::GetReceiveBufferSize(int& bytes) {
    if (!GetIntOption(SOL_SOCKET, SO_RCVBUF, bytes)) return false;
    // After a request for 65536 the kernel reports 131072, and this returns 65536.
    bytes /= 2;
    return true;
}

bool Socket::SetSendBufferSize(int bytes) { return SetIntOption(SOL_SOCKET, SO_SNDBUF, bytes); }

bool Socket::GetSendBufferSize(int& bytes) {
    if (!GetIntOption(SOL_SOCKET, SO_SNDBUF, bytes)) return false;
    bytes /= 2;
    return true;
}

bool Socket::SetLinger(bool on, int seconds) {
    const linger value{on ? 1 : 0, seconds};
    if (setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &value, sizeof(value)) != 0) return FailBool();
    return true;
}

bool Socket::SetNoDelay(bool on) { return SetIntOption(IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

bool Socket::GetNoDelay(bool& on) const {
    int value = 0;
    if (!GetIntOption(IPPROTO_TCP, TCP_NODELAY, value)) return false;
    on = value != 0;
    return true;
}

bool Socket::SetReuseAddress(bool on) { return SetIntOption(SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0); }

bool Socket::SetBroadcast(bool on) { return SetIntOption(SOL_SOCKET, SO_BROADCAST, on ? 1 : 0); }

bool Socket::ChangeMembership(int option, uint32_t group, uint32_t interfaceIp) {
    ip_mreq request{};
    request.imr_multiaddr.s_addr = htonl(group);
    request.imr_interface.s_addr = htonl(interfaceIp);
    if (setsockopt(m_fd, IPPROTO_IP, option, &request, sizeof(request)) != 0) return FailBool();
    return true;
}

bool Socket::JoinMulticastGroup(uint32_t group, uint32_t interfaceIp) {
    // The option is switched off before joining, so that no foreign group's datagrams arrive in
    // between. If it fails, the group is not joined; if the join fails, the option stays off.
    return SetIntOption(IPPROTO_IP, IP_MULTICAST_ALL, 0) &&
           ChangeMembership(IP_ADD_MEMBERSHIP, group, interfaceIp);
}

bool Socket::LeaveMulticastGroup(uint32_t group, uint32_t interfaceIp) {
    return ChangeMembership(IP_DROP_MEMBERSHIP, group, interfaceIp);
}

bool Socket::SetMulticastTtl(int ttl) { return SetIntOption(IPPROTO_IP, IP_MULTICAST_TTL, ttl); }

bool Socket::SetMulticastLoop(bool on) { return SetIntOption(IPPROTO_IP, IP_MULTICAST_LOOP, on ? 1 : 0); }

bool Socket::SetMulticastInterface(uint32_t interfaceIp) {
    in_addr address{};
    address.s_addr = htonl(interfaceIp);
    if (setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof(address)) != 0) return FailBool();
    return true;
}

// Ends traffic in the chosen direction but keeps the descriptor, which still has to be released by
// Close.
bool Socket::Shutdown(ShutdownHow how) {
    const int direction = how == ShutdownHow::kReceive ? SHUT_RD
                          : how == ShutdownHow::kSend  ? SHUT_WR
                                                       : SHUT_RDWR;
    if (shutdown(m_fd, direction) != 0) return FailBool();
    return true;
}

bool Socket::Close() {
    if (m_fd < 0) return true;
    const int fd = m_fd;
    // Cleared before closing, so that a second Close or the destructor cannot close a number that
    // the system has since given to something else.
    m_fd = -1;
    // Linux releases the descriptor even when close reports an error, so it is never repeated.
    if (close(fd) != 0) return FailBool();
    return true;
}

// After binding to port 0 this tells which port the system chose.
bool Socket::GetLocalAddress(SocketAddress& address) const {
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return FailBool();
    address = FromSockaddr(local);
    return true;
}

bool Socket::GetPeerAddress(SocketAddress& address) const {
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    // Fails on a socket without a peer, and `address` then stays as it was.
    if (getpeername(m_fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return FailBool();
    address = FromSockaddr(peer);
    return true;
}

}  // namespace platform
