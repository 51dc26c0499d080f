#pragma once

#include "framework/values/TarqMessage.h"

// What the TCP-based transports share about connection events.
namespace tarq_transport {

// A new connection-event message for the transport's client: type 3 with the code (4
// connected, 0 closed).
TarqMessage NewEvent(int code);

// Errors of a receive that mean the connection is gone: they end in the close event.
bool IsConnectionLoss(int wsaError);

}  // namespace tarq_transport
