#pragma once

#include "framework/client/TarqClientConnectionMachine.h"
#include "framework/client/TarqClientSessionControl.h"

// The body of the client control session. The connection, the thread and the states are the
// shared machine's; this class adds the "control." interface: START with the interface, the
// static flag, the start parameters and "/param/timeout"; one pending GET, SET and EXECUTE,
// each with its own parameter tree, sent in that order by the started session (KEEP when none
// is pending); STOP; and the replies. A request waits for its reply only when its time-out is
// above 0, arming the wait before it records the request.
//
// Lock-site codes: 13 SetClient, 14 to 19 SetTargetNode, SetTargetAddress, GetSessionNum,
// SetTimeout, ExitTarget, Exit, 20 StartControl, 21 StopControl, 23 GetId, 24 GetControl,
// 25 and 26 SetControl (by name, with a tree), 43 ExecuteControl, 27 to 33 the states.
class TarqClientSessionControlImp : public TarqClientSessionControl, private TarqClientConnectionKind {
public:
    using TarqClientSessionControl::Recv;
    using TarqClientSessionControl::Message;

    // Members only; NewInstance runs init with its argument.
    explicit TarqClientSessionControlImp(int argument);
    ~TarqClientSessionControlImp() override;

    TarqClientSessionControl* NewInstance(int argument) override;
    // A new body that has not run init (no transport, no thread owner).
    TarqClientSessionControl* CloneInstance() override;

    bool ThreadCall(int kind) override;
    // Clears the target and the start request, sets commandTimeout to 5000 and waits for the
    // close up to that long.
    bool Exit() override;
    int Message(TarqMessage& message, int argument) override;
    int Recv(TarqMessage& message, int argument) override;
    bool Send(TarqMessage& message) override;

    bool SetClient(BaseObject* owner, int argument) override;
    bool SetClient(const TarqServiceObject& owner, int argument) override;
    bool SetTarget(const char* target, const char* text1, const char* text2, int timeout, int sessionNumber) override;
    bool SetTargetNode(const char* serviceName, int group, const char* node, const char* text1, const char* text2,
                       int timeout, int sessionNumber) override;
    bool SetTargetAddress(const char* address, int port, const char* node, const char* text1, const char* text2,
                          int timeout, int sessionNumber) override;
    int GetSessionNum() override;
    bool SetTimeout(int ms) override;
    bool ExitTarget(int timeoutMs) override;
    bool StartControl(const char* interfaceName, const UtilValues& params, int timeoutMs) override;
    bool StartControl(const char* interfaceName, bool staticFlag, int timeoutMs) override;
    bool StopControl(int timeoutMs) override;
    int ReservedControlOperation() override;
    int GetId(int timeoutMs) override;
    bool GetControl(const UtilValues& params, bool observe, int timeoutMs) override;
    UtilValue GetControl(const char* name, bool observe, int timeoutMs) override;
    bool SetControl(const UtilValues& params, int timeoutMs) override;
    bool SetControl(const char* name, const UtilValue& value, int timeoutMs) override;
    bool ExecuteControl(const UtilValues& params, int timeoutMs) override;
    bool ExecuteControl(const char* command, const UtilValues& params, int timeoutMs) override;

    // end, then init with the transport type.
    bool ReInit(int type);

    // The session is connected and started on its peer ("OK.START" came on a connection that
    // still holds). Takes no lock, so a caller that must not wait can ask it before a request.
    bool IsStarted() const { return m_connection.m_connected && m_connection.m_started; }
    // The body of a control-session handle, or null when it has none (or another kind).
    static TarqClientSessionControlImp* Of(const TarqClientSessionControl& handle);

private:
    enum RequestKind { kGet, kSet, kExecute, kRequestKinds };
    // One request of a kind, as asked for and as sent.
    struct Request {
        bool pending = false;
        BaseString name;
        bool observe = false;
        bool hasValue = false;
        UtilValue value{0, 0, kHandleNull};
        BaseString command;
        UtilValues params{0, 0, kHandleNull};
        // The reply wait armed for it; 0 when nobody waits.
        uint64_t ticket = 0;
    };
    // What a request operation records, waits for and logs.
    struct RequestSpec {
        int code;
        RequestKind kind;
        bool pollWhenSendOnly;
        const char* sendTimeoutText;
        const char* timeoutText1;
        const char* timeoutText2;
    };

    bool init(int type);
    // The shared steps of GetControl, SetControl and ExecuteControl.
    bool request(const RequestSpec& spec, Request request, int timeoutMs, UtilValue* value);
    // Waits for the reply, logging a time-out with the two texts.
    bool waitReply(uint64_t ticket, int timeoutMs, int code, const char* text1, const char* text2,
                   UtilValue* value);
    BaseString awaitedInterface() const;

    void OnConnectedIdle() override {}
    bool StartCommand() override;
    int SendPending(BaseLock& lock, int code) override;
    bool StopCommand() override;
    int OnReceive(TarqMessage& message, int argument) override;

    static const TarqClientConnectionTraits kTraits;
    static const char* const kWords[kRequestKinds];

    TarqClientConnectionMachine m_connection;
    // Guarded by the machine's session lock.
    BaseString m_interface;
    bool m_static = false;
    BaseString m_reqInterface;
    bool m_reqStatic = false;
    UtilValues m_reqStartParams{0, 0, kHandleNull};
    Request m_requests[kRequestKinds];
    int m_id = -1;
};
