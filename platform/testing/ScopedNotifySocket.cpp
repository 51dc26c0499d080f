/*
 * Plays the receiving end of service notifications: the constructor makes a private folder and
 * binds a datagram socket, and Receive polls it and takes one datagram per call. Construction
 * throws when a step fails, so a finished object has a bound socket.
 */
#include "platform/testing/ScopedNotifySocket.h"

#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace platform {

ScopedNotifySocket::ScopedNotifySocket(bool abstract) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarq-notify-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    m_folder = pattern;
    // The leading @ is the written form of an abstract name; in the socket address a NUL byte
    // takes its place.
    m_address = abstract ? "@" + m_folder + "/notify" : m_folder + "/notify";

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Checked before the copy, and with >= so that a path keeps room for its closing NUL.
    if (m_address.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
    memcpy(address.sun_path, m_address.data(), m_address.size());
    if (abstract) address.sun_path[0] = '\0';
    // A path counts its closing NUL, but in an abstract name each byte counted is part of the
    // name: 30 characters give 31 bytes for a path and 30 for an abstract name.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + m_address.size() + (abstract ? 0 : 1));
    m_fd = UniqueFd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!m_fd.Valid() || bind(m_fd.Get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        throw std::runtime_error("cannot bind notification socket " + m_address);
    }
}

ScopedNotifySocket::~ScopedNotifySocket() {
    m_fd.Close();
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

std::optional<std::string> ScopedNotifySocket::Receive(int timeoutMs) {
    pollfd fd{m_fd.Get(), POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&fd, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return std::nullopt;
    std::string datagram(65536, '\0');
    const ssize_t count = recv(m_fd.Get(), datagram.data(), datagram.size(), 0);
    if (count < 0) return std::nullopt;
    // Cut to the bytes received; an empty datagram gives an empty string, not nullopt.
    datagram.resize(static_cast<size_t>(count));
    return datagram;
}

}  // namespace platform
