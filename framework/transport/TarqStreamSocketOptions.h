#pragma once

#include "framework/base/BaseLog.h"
#include "framework/transport/TarqSocketErrorLog.h"
#include "platform/Socket.h"

// The option steps that the TCP bodies run on a socket they take over (accepted) or make for a
// client connection, all entries on `log` with the site code 16:
// 1. the system's buffer sizes at DEBUG ("default SO_RCVBUF=", "default SO_SNDBUF=");
// 2. the sizes of the tuning values "TarqTransportSocketTcpSspWin.serverRecvBufferSize" and
//    "...serverSendBufferSize" (accepted) or "...clientRecvBufferSize" and
//    "...clientSendBufferSize" (default 65536, 0 to 262144), each set only when above 1024, then
//    read back at DEBUG ("set SO_RCVBUF=", "set SO_SNDBUF=");
// 3. with `abortiveClose`, SO_LINGER on with 0 seconds: closing resets the connection at once and
//    leaves no TIME_WAIT state;
// 4. TCP_NODELAY on: every packet is one gathered write, and a small one (a report right behind
//    a reply) must not wait for the peer's delayed acknowledgement of the one before.
// Failures are logged and do not stop the steps. Reads the registry four times.
void ApplyStreamSocketOptions(BaseLog& log, platform::Socket& socket, bool accepted, bool abortiveClose,
                              const TarqSocketErrorLevels& levels);
