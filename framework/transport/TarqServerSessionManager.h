#pragma once

#include <cstdint>

#include "framework/base/BaseAccessor.h"
#include "framework/transport/TarqServerSession.h"

class TarqTransportSocket;

// Accessor of the server-session manager, the singleton TarqServerSessionManagerImp at
// index 0 of TarqServerSessionManagerFactory: it keeps the accepted transports and the
// server sessions by number. Message and Recv answer 2 and Send false (not forwarded).
// Every other operation forwards its arguments unchanged to the singleton; without one
// it answers false or a session handle without body.
class TarqServerSessionManager : public BaseObjectAccessor<TarqServerSessionManager> {
public:
    // The argument is ignored; the singleton is fetched at once.
    explicit TarqServerSessionManager(int argument = 0, int typeIndex = 0)
        : BaseObjectAccessor<TarqServerSessionManager>(argument, typeIndex) {}

    // This object itself (accessor or singleton); the argument is not used.
    virtual TarqServerSessionManager* GetSelf(int argument);
    virtual bool Stop();
    // Keeps a shared handle of an accepted transport and starts it.
    virtual bool AddTransportSocket(const TarqTransportSocket& transport);
    // Lets go of the transport later, on the manager's own thread.
    virtual bool DeleteTransportSocket(const TarqTransportSocket& transport);
    // The session with that number, now bound to the transport.
    virtual TarqServerSession GetSession(int sessionNumber, const TarqTransportSocket& transport);
    // A new common session bound to the transport; its number goes to sessionNumber.
    virtual TarqServerSession NewSession(const TarqTransportSocket& transport, int* sessionNumber);
    virtual bool DeleteSession(int sessionNumber);
    // The remote address of the live session's connection into ip; false for an unknown number.
    virtual bool GetPeerAddress(int sessionNumber, uint32_t& ip);

protected:
    explicit TarqServerSessionManager(BaseBodyTag)
        : BaseObjectAccessor<TarqServerSessionManager>(BaseBodyTag{}) {}
};

using TarqServerSessionManagerFactory = BaseFactory<TarqServerSessionManager>;
