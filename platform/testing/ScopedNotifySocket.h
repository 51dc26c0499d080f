#pragma once

#include <optional>
#include <string>

#include "platform/UniqueFd.h"

namespace platform {

// Test support: a service manager's notification socket of the test's own, a Unix datagram socket
// bound to a path in a fresh temporary folder (or, with `abstract`, to an abstract name). Address()
// is the text for NOTIFY_SOCKET. The destructor closes the socket and removes the folder.
class ScopedNotifySocket {
public:
    explicit ScopedNotifySocket(bool abstract = false);
    ~ScopedNotifySocket();
    ScopedNotifySocket(const ScopedNotifySocket&) = delete;
    ScopedNotifySocket& operator=(const ScopedNotifySocket&) = delete;

    const std::string& Address() const { return m_address; }

    // The next datagram, waiting up to `timeoutMs`; nullopt on time-out.
    std::optional<std::string> Receive(int timeoutMs);

private:
    std::string m_folder;
    std::string m_address;
    UniqueFd m_fd;
};

}  // namespace platform
