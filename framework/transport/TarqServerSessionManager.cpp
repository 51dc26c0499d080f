/*
 * Routes calls on an accessor to the one registered singleton. GetSelf is the exception: it
 * answers with the object it is called on and never consults Instance(). The two session getters
 * always return a handle by value, so a caller has to test that handle for a body.
 */
#include "framework/transport/TarqServerSessionManager.h"

TarqServerSessionManager* TarqServerSessionManager::GetSelf(int) { return this; }

bool TarqServerSessionManager::Stop() { return Instance() && Instance()->Stop(); }

bool TarqServerSessionManager::AddTransportSocket(const TarqTransportSocket& transport) {
    return Instance() && Instance()->AddTransportSocket(transport);
}

bool TarqServerSessionManager::DeleteTransportSocket(const TarqTransportSocket& transport) {
    return Instance() && Instance()->DeleteTransportSocket(transport);
}

TarqServerSession TarqServerSessionManager::GetSession(int sessionNumber,
                                                       const TarqTransportSocket& transport) {
    return Instance() ? Instance()->GetSession(sessionNumber, transport)
                      : TarqServerSession(0, 0, kHandleNull);
}

// Without a singleton nothing is written to sessionNumber, so test the returned handle before
// using the number.
TarqServerSession TarqServerSessionManager::NewSession(const TarqTransportSocket& transport,
                                                       int* sessionNumber) {
    return Instance() ? Instance()->NewSession(transport, sessionNumber)
                      : TarqServerSession(0, 0, kHandleNull);
}

bool TarqServerSessionManager::DeleteSession(int sessionNumber) {
    return Instance() && Instance()->DeleteSession(sessionNumber);
}

// The && stops before the call when there is no singleton, which leaves ip as it was.
bool TarqServerSessionManager::GetPeerAddress(int sessionNumber, uint32_t& ip) {
    return Instance() && Instance()->GetPeerAddress(sessionNumber, ip);
}
