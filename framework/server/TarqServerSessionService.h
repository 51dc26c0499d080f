#pragma once

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/server/TarqServerSessionTransport.h"
#include "framework/transport/TarqServerSession.h"
#include "framework/transport/TarqTransportSocket.h"

// The typed session of the interface "service" (index 1 of TarqServerSessionFactory), the
// session's housekeeping: "LOGOUT" is answered, after the tuning value
// "TarqServerSessionService.logoutWaitTime" (0 to 4000 ms, read at initialisation), with a new
// tree holding only "/command" "OK.LOGOUT" and "/interface" "service" as message type 5, after
// which the transport ends the connection; "KEEP" gets no reply; any other command a new tree
// with "ERROR." + the command and "/interface" "service" (result -1).
//
// Every operation takes the session's lock (2000 ms; Exit 5, Message 6, SetSocket 7, Recv 8,
// Send 9); the logout wait holds it.
class TarqServerSessionService : public TarqServerSession {
public:
    using TarqServerSession::Message;
    using TarqServerSession::Recv;

    static constexpr int kMaxLogoutWaitMs = 4000;

    explicit TarqServerSessionService(int argument);
    ~TarqServerSessionService() override;

    bool ThreadCall(int kind) override;
    // Lets go of the transport.
    bool Exit() override;
    bool Send(TarqMessage& message) override;
    TarqServerSession* NewInstance(int argument) override;
    TarqServerSession* CloneInstance() override;

    // Takes the lock and does nothing else: -1.
    int Message(TarqMessage& message) override;
    bool SetSocket(int sessionNumber, const TarqTransportSocket& transport) override;
    int Recv(TarqMessage& message) override;
    bool ReInit(int argument);

private:
    bool init(int argument);
    bool end();

    BaseLog m_log{0, 0, kHandleNewValue};
    BaseMutexRef m_mutex{2000};
    int m_sessionNum = -1;
    TarqServerSessionTransport m_transport{m_log};
    int m_logoutWaitTime = 0;
};
