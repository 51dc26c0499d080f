/*
 * Passes each session operation to the body with its arguments unchanged; without a body the bool
 * operations answer false and the int ones -1.
 */
#include "framework/transport/TarqServerSession.h"

bool TarqServerSession::Send(TarqMessage& message) { return GetBody() && GetBody()->Send(message); }

int TarqServerSession::Message(TarqMessage& message) { return GetBody() ? GetBody()->Message(message) : -1; }

bool TarqServerSession::SetSocket(int sessionNumber, const TarqTransportSocket& transport) {
    return GetBody() && GetBody()->SetSocket(sessionNumber, transport);
}

int TarqServerSession::Recv(TarqMessage& message) { return GetBody() ? GetBody()->Recv(message) : -1; }
