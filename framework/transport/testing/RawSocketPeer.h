#pragma once

#include <atomic>
#include <chrono>
#include <random>
#include <string>

#include "platform/EventLoop.h"
#include "platform/Socket.h"

// Plain-socket ends for transport tests: the peer on the other side of a connection is always
// such a socket, never a transport of this project.
namespace raw_peer {

// A blocking listening socket on a free loopback port.
inline platform::Socket Listen(platform::SocketAddress& address) {
    platform::Socket listener;
    listener.Create(platform::SocketType::kStream, false);
    listener.SetReuseAddress(true);
    listener.Bind(platform::SocketAddress{platform::kLoopbackAddress, 0});
    listener.GetLocalAddress(address);
    listener.Listen(16);
    return listener;
}

// A loopback port free at the time of the call, below the kernel's ephemeral ports (32768 on):
// a port the kernel picked could be handed out again, to another test's connection or probe,
// before the test binds it again. Each process starts at a random point of the range, so tests
// running alongside seldom probe the same ports.
inline uint16_t FreePort() {
    constexpr unsigned kFirst = 20000;
    constexpr unsigned kCount = 12000;
    static std::atomic<unsigned> next{std::random_device{}() % kCount};
    for (unsigned attempt = 0; attempt < kCount; ++attempt) {
        const auto port = static_cast<uint16_t>(kFirst + next++ % kCount);
        platform::Socket probe;
        if (probe.Create(platform::SocketType::kStream, false) && probe.SetReuseAddress(true) &&
            probe.Bind(platform::SocketAddress{platform::kLoopbackAddress, port}) && probe.Listen(1))
            return port;
    }
    platform::SocketAddress free;
    { platform::Socket probe = Listen(free); }
    return free.port;
}

// A port that refuses connections on every loopback address for as long as the object lives:
// a socket bound to it on all addresses that never listens. A port that was only probed and
// given back could meanwhile go to another test's listener, which would then take the
// connection that was to be refused.
class RefusingPort {
public:
    RefusingPort() {
        m_socket.Create(platform::SocketType::kStream, false);
        m_socket.Bind(platform::SocketAddress{platform::kAnyAddress, 0});
        platform::SocketAddress address;
        m_socket.GetLocalAddress(address);
        m_port = address.port;
    }
    uint16_t Port() const { return m_port; }

private:
    platform::Socket m_socket;
    uint16_t m_port = 0;
};

// A blocking socket connected to the address; invalid on failure.
inline platform::Socket Connect(const platform::SocketAddress& address) {
    platform::Socket socket;
    if (!socket.Create(platform::SocketType::kStream, false) || !socket.Connect(address)) return {};
    return socket;
}

// A connected pair: the end that a transport adopts (accepted) and the raw peer's end.
struct Pair {
    platform::Socket accepted;
    platform::Socket peer;
};

inline Pair ConnectedPair() {
    platform::SocketAddress address;
    platform::Socket listener = Listen(address);
    Pair pair;
    pair.peer = Connect(address);
    pair.accepted = listener.Accept(false);
    return pair;
}

// Writes all bytes; false on failure.
inline bool SendAll(platform::Socket& socket, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const int64_t n = socket.Send(bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Waits up to `limitMs` (ten seconds by default) for the socket to become readable. The limit is
// counted on the clock, not in loop turns: a turn may end early (the wake-up that Add leaves, for
// one), and a caller that polls in a loop would otherwise spin.
inline bool WaitReadable(const platform::Socket& socket, int limitMs = 10000) {
    using Clock = std::chrono::steady_clock;
    platform::EventLoop loop;
    bool ready = false;
    loop.Add(socket.Descriptor(), platform::kIoRead, [&](unsigned) { ready = true; });
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(limitMs);
    for (Clock::time_point now = Clock::now(); !ready && now < until; now = Clock::now())
        loop.RunOnce(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
    loop.Remove(socket.Descriptor());
    return ready;
}

// Reads exactly `count` bytes; fewer when the peer closed first or nothing came for ten seconds.
inline std::string RecvExactly(platform::Socket& socket, size_t count) {
    std::string bytes(count, '\0');
    size_t done = 0;
    while (done < count) {
        if (!WaitReadable(socket)) break;
        const int64_t n = socket.Recv(bytes.data() + done, count - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

// Reads until the peer closes, or nothing came for ten seconds.
inline std::string RecvAll(platform::Socket& socket) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        if (!WaitReadable(socket)) return bytes;
        const int64_t n = socket.Recv(buffer, sizeof(buffer));
        if (n <= 0) return bytes;
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace raw_peer
