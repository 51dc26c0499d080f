#pragma once

#include <string>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/server/TarqServerSessionTransport.h"
#include "framework/server/TarqServiceObject.h"
#include "framework/transport/TarqServerSession.h"
#include "framework/transport/TarqTransportSocket.h"

// The typed session of the interfaces beginning with "control" (index 3 of
// TarqServerSessionFactory). "START" binds it to the service object that the service-object
// manager registered under the interface name, ":" and "/param/node" (AddSession with the
// interface name, else with the kind 3) and passes the request to the object's Recv, which
// writes the reply; a failed binding answers "ERROR.START" (-1). "STOP" passes the request on
// and gives back an object that came with an id above 0. "KEEP" gets no reply; every other
// command goes to the bound object's Recv, and gets no reply (0) while none is bound. A session
// that ends (Exit) holding an object that came with an id gives it back as "STOP" does.
//
// Lock (2000 ms): Recv 12, Exit 9, Message 10, SetSocket 11. The lock is let go before the
// object's Recv for "START" and ordinary commands, and held across it for "STOP"; AddSession
// and DeleteSession of a binding run under it. Send takes no lock. A "START" moving to another
// object gives the one held before back, and an object made for this session (an id above 0)
// that refuses the "START" ("ERROR.START") goes back at once.
class TarqServerSessionControl : public TarqServerSession {
public:
    using TarqServerSession::Message;
    using TarqServerSession::Recv;

    // The control session's kind, passed to the second AddSession form.
    static constexpr int kKind = 3;

    explicit TarqServerSessionControl(int argument);
    ~TarqServerSessionControl() override;

    bool ThreadCall(int kind) override;
    // Lets go of the transport, tells a bound object DeleteSession and lets go of it.
    bool Exit() override;
    // The transport's Send (later replies and reports of the bound object).
    bool Send(TarqMessage& message) override;
    TarqServerSession* NewInstance(int argument) override;
    TarqServerSession* CloneInstance() override;

    // Takes the lock and does nothing else: 2.
    int Message(TarqMessage& message) override;
    bool SetSocket(int sessionNumber, const TarqTransportSocket& transport) override;
    int Recv(TarqMessage& message) override;
    bool ReInit(int argument);

private:
    bool init(int argument);
    bool end();
    // The binding step of "START", under the lock: an object bound before is told DeleteSession
    // and, when it came with an id, given back; a new object that takes no session is let go and
    // given back too.
    bool Bind(UtilValues& values);
    // Under the lock: tells the bound object DeleteSession, lets go of it, gives it back when it
    // came with an id, and clears the node.
    void Unbind();
    // Under the lock: gives back the object's id when it came with one (above 0).
    void GiveBackOwnObject();

    BaseMutexRef m_mutex{2000};
    BaseLog m_log{0, 0, kHandleNewValue};
    int m_sessionNum = -1;
    TarqServerSessionTransport m_transport{m_log};
    std::string m_node;
    TarqServiceObject m_serviceObject{0, 0, kHandleNull};
    int m_serviceObjectId = -1;
};
