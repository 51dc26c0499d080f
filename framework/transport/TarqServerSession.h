#pragma once

#include "framework/base/BaseHandle.h"
#include "framework/values/TarqMessage.h"

class TarqTransportSocket;

// A server session: the server side of one client session, bound to the connection it
// answers on. An object-family handle over the bodies of TarqServerSessionFactory (8
// slots: 0 common, 1 service, 2 property, 3 control, 4 stream). ThreadCall, Exit and Send
// forward to the body (false without body); the family's two-argument Message and Recv
// are not forwarded (2). The session's own operations forward their arguments unchanged.
class TarqServerSession : public BaseObjectHandle<TarqServerSession> {
public:
    using Family = BaseObjectHandle<TarqServerSession>;
    TARQ_HANDLE_CONSTRUCTORS(TarqServerSession, Family)

    using BaseMessagingObject::Message;
    using BaseMessagingObject::Recv;

    bool Send(TarqMessage& message) override;

    // A deep copy of the other's body.
    virtual TarqServerSession& operator=(const TarqServerSession& h) {
        CopyAssign(h);
        return *this;
    }

    // A message from the session's own side (the time-out probe, a transport event);
    // -1 without body.
    virtual int Message(TarqMessage& message);
    // Binds the session to the connection it answers on; false without body.
    virtual bool SetSocket(int sessionNumber, const TarqTransportSocket& transport);
    // One request of the connection, on the transport's parse thread: 1 or -1 ask the
    // transport to send the changed message back; -1 without body.
    virtual int Recv(TarqMessage& message);

protected:
    explicit TarqServerSession(BaseBodyTag) : Family(BaseBodyTag{}) {}
};

using TarqServerSessionFactory = BaseFactory<TarqServerSession>;
