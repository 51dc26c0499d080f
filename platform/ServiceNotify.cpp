/*
 * Builds a Unix socket address from NOTIFY_SOCKET and sends a message there as one datagram. The
 * environment is read afresh on each call, so both public functions apply the same check and no
 * address is kept between calls. The presence check looks only at the address form, so a send can
 * still fail after it.
 */
#include "platform/ServiceNotify.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <optional>
#include <string>

#include "platform/UniqueFd.h"

namespace platform {
namespace {

struct NotifyAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

std::optional<NotifyAddress> AddressFromEnvironment() {
    const char* value = getenv("NOTIFY_SOCKET");
    if (value == nullptr) return std::nullopt;
    const std::string_view text(value);
    NotifyAddress result;
    result.address.sun_family = AF_UNIX;
    // A path needs room for its terminating NUL; an abstract name has none.
    const size_t room = sizeof result.address.sun_path - (text.size() > 0 && text[0] == '/' ? 1 : 0);
    // With a 108-byte sun_path, a path may have 107 characters and an abstract name 108, counting
    // its "@".
    if (text.size() < 2 || (text[0] != '/' && text[0] != '@') || text.size() > room) return std::nullopt;
    memcpy(result.address.sun_path, text.data(), text.size());
    if (text[0] == '@') result.address.sun_path[0] = '\0';
    // An abstract name is delimited by this length, so a counted trailing NUL would name a
    // different socket. "/run/n" counts 7 bytes after the family, "@abc" counts 4.
    result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + (text[0] == '/' ? 1 : 0));
    return result;
}

}  // namespace

bool ServiceManagerPresent() { return AddressFromEnvironment().has_value(); }

bool NotifyServiceManager(std::string_view message) {
    const std::optional<NotifyAddress> target = AddressFromEnvironment();
    if (!target) return false;
    UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) return false;
    const ssize_t sent = sendto(fd.Get(), message.data(), message.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&target->address), target->length);
    return sent == static_cast<ssize_t>(message.size());
}

}  // namespace platform
