/*
 * Builds the event messages that transports hand to their client, and tells socket error numbers
 * that mean a lost connection from the others.
 */
#include "framework/transport/TarqConnectionEvent.h"

#include "platform/WinsockError.h"

namespace tarq_transport {

TarqMessage NewEvent(int code) {
    TarqMessage event(0, 0, kHandleReference);
    event.SetType(TarqMessage::TYPE_EVENT);
    event.SetCode(code);
    return event;
}

bool IsConnectionLoss(int wsaError) {
    switch (wsaError) {
        case platform::WSAECONNRESET:
        case platform::WSAECONNABORTED:
        case platform::WSAENETDOWN:
        case platform::WSAENETRESET:
        case platform::WSAENOTCONN:
        case platform::WSAESHUTDOWN:
        case platform::WSAETIMEDOUT:
            return true;
        // Any unlisted number, WSAEWOULDBLOCK for one, leaves the connection standing.
        default:
            return false;
    }
}

}  // namespace tarq_transport
