#pragma once

#include <atomic>
#include <string>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/server/TarqServerSessionTransport.h"
#include "framework/transport/TarqServerSession.h"
#include "framework/transport/TarqTransportSocket.h"

// The front of one server session (index 0 of TarqServerSessionFactory): the server-session
// manager makes one per session number and binds it to the connection's transport. Every
// request of the connection reaches Recv, which refreshes the idle time, sets the group index
// of the leading service name in "/param/node" to 0 (and of a "/tarq." name directly after it),
// and hands the request by "/interface" to one of the four typed sessions it owns: "property"
// exactly, and names beginning with "service", "stream" or "control". Any other interface is
// answered with "/command" "ERROR" and "/param/error" "unknown interface".
//
// Recv, SetSocket and Exit run under the session's lock (2000 ms; codes 12, 11, 9), the typed
// session's Recv included; Message (the manager's idle probe) and Send take no lock, so a probe
// is answered while a long request is served.
class TarqServerSessionCommon : public TarqServerSession {
public:
    using TarqServerSession::Message;
    using TarqServerSession::Recv;

    // A session idle for longer than this is ended at the next probe.
    static constexpr int kSessionTimeoutMs = 60000;

    // argument 0 (every program): the node rewrite runs; any other value skips it. Creates the
    // four typed sessions from indexes 1 to 4 of the server-session table.
    explicit TarqServerSessionCommon(int argument);
    ~TarqServerSessionCommon() override;

    bool ThreadCall(int kind) override;
    // Ends the typed sessions (service, property, stream, control), then lets go of the
    // transport; false on a lock time-out.
    bool Exit() override;
    // The transport's Send.
    bool Send(TarqMessage& message) override;
    // A new body with this prototype's construction argument.
    TarqServerSession* NewInstance(int argument) override;
    // A new body constructed with 0.
    TarqServerSession* CloneInstance() override;

    // Type 12 (the manager's probe): -1 when the last message is more than kSessionTimeoutMs
    // old, after telling the transport to end the connection (a type-3 event); 1 otherwise.
    int Message(TarqMessage& message) override;
    // Stores the number and shares the transport, then binds the four typed sessions.
    bool SetSocket(int sessionNumber, const TarqTransportSocket& transport) override;
    // One request or transport event; the typed session's result, 2 for events, -1 for a
    // message without values or an unknown interface, -1 on a lock time-out (unchanged).
    int Recv(TarqMessage& message) override;
    // end, then init with the argument.
    bool ReInit(int argument);

    // The node text with the group index of its leading service name set to 0, and that of a
    // "/tarq." name directly after it; an empty text or one that begins with "[" unchanged.
    static std::string RewriteNode(const std::string& node);

protected:
    // The tick time (ms) that the idle time is measured by.
    virtual int TickTime();

private:
    bool init(int argument);
    bool end();

    BaseMutexRef m_mutex{2000};
    BaseLog m_log{0, 0, kHandleNewValue};
    int m_argument = 0;
    int m_sessionNum = -1;
    TarqServerSessionTransport m_transport{m_log};
    const int m_sessionTimeout = kSessionTimeoutMs;
    std::atomic<int> m_lastRecvTime{0};
    TarqServerSession m_serviceSession;
    TarqServerSession m_propertySession;
    TarqServerSession m_streamSession;
    TarqServerSession m_controlSession;
};
