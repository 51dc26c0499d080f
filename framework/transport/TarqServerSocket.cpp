/*
 * Forwards Start and Stop to the body, answering false without one.
 */
#include "framework/transport/TarqServerSocket.h"

bool TarqServerSocket::Start(int port) { return GetBody() ? GetBody()->Start(port) : false; }

bool TarqServerSocket::Stop() { return GetBody() ? GetBody()->Stop() : false; }
