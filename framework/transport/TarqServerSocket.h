#pragma once

#include "framework/base/BaseHandle.h"

// The program's listening TCP socket: an object-family handle over a body of the server-socket
// table (TarqServerSocketFactory, 4 slots; 0 TarqServerSocketTcpSspWin). Each accepted
// connection gets a transport of its own and is handed to the server-session manager, which
// starts and owns it.
class TarqServerSocket : public BaseObjectHandle<TarqServerSocket> {
public:
    using Family = BaseObjectHandle<TarqServerSocket>;

    static constexpr int TABLE_SIZE = 4;

    // A handle without body.
    TarqServerSocket() : Family(0, 0, kHandleNull) {}
    TARQ_HANDLE_CONSTRUCTORS(TarqServerSocket, Family)

    virtual TarqServerSocket& operator=(const TarqServerSocket& h) {
        CopyAssign(h);
        return *this;
    }

    // Listens on the port (0 to 65535) of every local address and starts accepting; false
    // without body.
    virtual bool Start(int port);
    // Stops accepting and closes the listening socket; false without body or when not started.
    virtual bool Stop();

protected:
    explicit TarqServerSocket(BaseBodyTag) : Family(BaseBodyTag{}) {}
};

using TarqServerSocketFactory = BaseFactory<TarqServerSocket>;
