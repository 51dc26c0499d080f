#pragma once

#include <string_view>

namespace platform {

// The service manager's notification socket: NOTIFY_SOCKET, a socket path or "@" and the name of
// an abstract socket. Set when the process runs under a service manager (systemd sets it for
// Type=notify services; tests set it to a datagram socket of their own).

// True when NOTIFY_SOCKET is set to an address of one of the two forms.
bool ServiceManagerPresent();

// Sends `message` ("NAME=value" lines) as one datagram to NOTIFY_SOCKET, as sd_notify does. False
// when the variable is unset or malformed or the datagram cannot be sent. Opens and closes one
// socket per call; safe from any thread.
bool NotifyServiceManager(std::string_view message);

}  // namespace platform
