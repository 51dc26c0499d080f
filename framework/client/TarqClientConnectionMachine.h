#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/base/BaseLock.h"
#include "framework/base/BaseLog.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/base/BaseString.h"
#include "framework/base/BaseThread.h"
#include "framework/server/TarqServiceObject.h"
#include "framework/transport/TarqTransportSocket.h"
#include "framework/transport/TarqTransportSocketChoice.h"
#include "framework/values/TarqMessage.h"
#include "framework/values/UtilValue.h"
#include "platform/Event.h"

class TarqClientConnectionMachine;

// What differs between the client session kinds (property, control, stream), fixed per kind.
struct TarqClientConnectionTraits {
    TarqClientSessionKind kind;
    // Logger name and the class name of the trace scopes ("TarqClientSessionControl").
    const char* className;
    // Name of the state-machine thread ("ClientSessionControl.m_thread").
    const char* threadName;
    // Lock-site code of state 0; states 1 to 6 use the following six codes.
    int stateCode;
    // Lock-site codes of SetClient, and of SetTargetNode; SetTargetAddress, GetSessionNum,
    // SetTimeout, ExitTarget and Exit use the five codes after it.
    int setClientCode;
    int setTargetCode;
    // Wake kinds of the connection events and of "OK.START" / "OK.STOP".
    int wakeConnected;
    int wakeClosed;
    int wakeStarted;
    int wakeStopped;
    int stopTimeoutMs;
    // Level of "logout timeout".
    int logoutTimeoutLevel;
    const char* logoutErrorText;
    // State 0 releases a waiter of ExitTarget / Exit (property and control).
    bool stateZeroReleasesExit;
    // Exit also clears the start request and sets commandTimeout to 5000 (property, control).
    bool exitClearsStart;
    // Session number given to InitSocket by Send when the socket is not open: the active one
    // (property, control) or -1 (stream).
    bool sendUsesSessionNumber;
};

// The hooks through which a session kind plugs into the machine. The body of a kind derives
// from its handle class and from this interface, holds a TarqClientConnectionMachine member
// made with (its traits, itself), and forwards to it: ThreadCall, Message, Recv (the machine
// passes what is not its own back to the hooks below), Send, the target setters,
// GetSessionNum, SetTimeout, ExitTarget, Exit and SetClient. In its destructor the body calls
// the machine's End first, so that no hook runs on a half-destroyed body.
//
// Hooks marked "lock held" run with the session lock taken by the machine (the lock is
// re-entrant, so a hook may use Guard on it again); the others run without it.
class TarqClientConnectionKind {
public:
    virtual ~TarqClientConnectionKind() = default;

    // State 0, lock held: a connection starts; the kind takes over what goes with it.
    virtual void OnConnect() {}
    // State 3 on entry, lock held (the stream kind clears its stop request here).
    virtual void OnConnectedIdle() {}
    // State 3, lock held, start asked: take over the start request and send START (under the
    // lock, with the machine's SendCommand). true when START went to the transport.
    virtual bool StartCommand() = 0;
    // State 6, lock held by `lock`: send the pending requests; around each send release the
    // lock (lock.Unlock()) and take it again (TakeLock(lock, code)). 1 when something was sent in
    // this run (no keep-alive follows), 0 when nothing was, -1 when the lock could not be taken
    // again (logged by TakeLock; the run ends).
    virtual int SendPending(BaseLock& lock, int code) = 0;
    // State 6, lock held: a stop is due for a reason of the kind's own (stream: StopStream).
    virtual bool StopRequested() { return false; }
    // State 6, lock released: nothing else was sent; default KEEP (stream: may send SET ratio).
    virtual void KeepAlive();
    // State 6 and 5, lock released: send STOP of the kind's interface.
    virtual bool StopCommand() = 0;
    // Lock released: connect time-out (state 1), start time-out (state 4), stop time-out
    // (state 5). Stream: messages to the owner, ResetBuffer.
    virtual void OnConnectTimeout() {}
    virtual void OnStartTimeout() {}
    virtual void OnStopTimeout() {}
    // Every message the transport parsed from the peer, on its parser thread, no lock held:
    // the kind's reply handling. It sets Started() true/false on "OK.START" / "OK.STOP" (under
    // the lock) and wakes with the traits' kinds. Answers 2 (nothing sent back) or 0.
    virtual int OnReceive(TarqMessage& message, int argument) = 0;
    // A message at Message that is not a connection event (type 3), no lock held. 2.
    virtual int OnMessage(TarqMessage& message, int argument);

protected:
    // The machine the hooks belong to; set by the machine's constructor.
    TarqClientConnectionMachine* m_machine = nullptr;
    friend class TarqClientConnectionMachine;
};

// The seven-state connection machine shared by the client sessions: the requested and active
// target, the state-machine thread (fixed rate of 5000 ms, woken with a kind), the transport,
// the exit wait, LOGOUT and KEEP, the owner, and a reply wait for synchronous requests.
//
// States: 0 disconnected, 1 waiting for the connection (10000 ms), 2 waiting for the close
// after LOGOUT (2000 ms), 3 connected and not started, 4 waiting for "OK.START" (4000 ms),
// 5 waiting for "OK.STOP" (the kind's stop time-out), 6 started. A lost connection leads to
// state 0 and a new connection at once while a target is set; state 3 sends START again
// while it is asked for.
//
// Fields: callers write the requested ones (Req...), the machine's thread alone the active
// ones and the state; everything is guarded by the session lock (GetMutex, 2000 ms, lock-site
// codes from the traits). A kind reads and writes its own fields and the flags below under
// that lock.
//
// Reply wait (synchronous requests): a caller arms the wait under the lock before it records
// and wakes (ArmReply), so a signal left over from an earlier request can never end it; the
// machine's thread marks it sent (MarkSent) when the awaited command leaves; the kind's
// OnReceive ends it (CompleteReply) only with a reply whose command word is "OK." or "ERROR."
// followed by the awaited word and whose "/interface", when present, is the awaited one
// (MatchesReply). Every request sent for nobody (send only, or after its caller gave up or was
// superseded) leaves one late reply of its word expected: the peer answers in order, so that
// reply goes to the owner and never ends a later wait. The reply can come before the machine's
// thread marks its command sent; that command is answered and leaves no late reply. Late
// replies expected are forgotten when the connection opens or closes, and at most
// kMaxLateReplies are kept (a peer that does not answer does not make the list grow). One
// waiter at a time: a newer ArmReply supersedes the older wait, which then fails at once.
class TarqClientConnectionMachine : public BaseMessagingObject {
public:
    static constexpr int kPeriodMs = 5000;
    static constexpr int kLookupRetryMs = 2000;
    static constexpr int kConnectTimeoutMs = 10000;
    static constexpr int kLogoutTimeoutMs = 2000;
    static constexpr int kStartTimeoutMs = 4000;
    static constexpr int kMaxPasses = 6;
    static constexpr int kDefaultCommandTimeoutMs = 4000;
    static constexpr size_t kMaxLateReplies = 128;
    // MarkSent: the command belongs to whichever wait of its word is armed (START, STOP).
    static constexpr uint64_t kAnyTicket = ~uint64_t{0};

    // Outcome of WaitReply.
    enum class ReplyOutcome { kOk, kError, kTimeout, kSuperseded };

    // Members only; Init makes the transport, names the thread and creates the events.
    TarqClientConnectionMachine(const TarqClientConnectionTraits& traits, TarqClientConnectionKind& kind);
    ~TarqClientConnectionMachine() override;
    TarqClientConnectionMachine(const TarqClientConnectionMachine&) = delete;
    TarqClientConnectionMachine& operator=(const TarqClientConnectionMachine&) = delete;

    // Names the logger, makes the transport of the kind's type (ClientTransportType with the
    // argument, then ChooseClientTransport) with the machine as its client, reads
    // "<className>.commandTimeout" (default 4000, 0 to 10000), names the thread (not started).
    // false when no transport body could be made. After End it starts over with a new thread
    // and no connection (the requested target and the owner stay).
    bool Init(int argument);
    // Ends the transport and the thread (each waits for a call in progress); idempotent.
    void End();

    // ---- the operations the bodies forward ----

    // The thread's entry: up to six passes over the state handlers.
    bool ThreadCall(int kind) override;
    // Connection events (type 3: code 4 open, 0 closed); anything else to the kind. 2, or 0
    // on a lock time-out ("mutex timeout").
    int Message(TarqMessage& message, int argument) override;
    // To the kind's OnReceive.
    int Recv(TarqMessage& message, int argument) override;
    // Opens the transport first when it is not open ("InitSocket Error", false), then queues.
    bool Send(TarqMessage& message) override;
    // Exit of the object family: clears the target (and, per traits, the start request) and
    // waits up to commandTimeout for the connection to close; then lets the transport go.
    bool Exit() override;

    bool SetClient(BaseObject* owner, int argument);
    bool SetClient(const TarqServiceObject& owner, int argument);
    // Looks the service up now; not found: state 0 looks it up again every 2000 ms. Starts the
    // thread on the first target, else wakes it with kind 1. Null texts count as empty.
    bool SetTargetNode(const char* serviceName, int group, const char* node, const char* text1,
                       const char* text2, int timeout, int sessionNumber);
    bool SetTargetAddress(const char* address, int port, const char* node, const char* text1,
                          const char* text2, int timeout, int sessionNumber);
    // "name[group]..." : SetTargetNode(name, group, the whole text, ...).
    bool SetTarget(const char* target, const char* text1, const char* text2, int timeout, int sessionNumber);
    // The session number taken at the last connect; -1 on a lock time-out.
    int GetSessionNum();
    bool SetTimeout(int ms);
    // Logs out (STOP when started, LOGOUT, close) and waits up to timeoutMs (below 0:
    // commandTimeout) for the close. true at once when never started or in state 0, or with 0.
    bool ExitTarget(int timeoutMs);

    // ---- for the kinds ----

    // The session lock and the kind's logger.
    const BaseMutexRef& GetMutex() const { return m_mutex; }
    BaseLog& GetLog() { return m_log; }
    const TarqClientConnectionTraits& GetTraits() const { return m_traits; }
    // Takes lock with the site code through this machine's log (BaseLock's logging step: level 2,
    // no origin, the text and the holder's code on a time-out).
    bool TakeLock(BaseLock& lock, int code, const char* text = "mutex timeout") {
        return lock.Lock(code, m_log, "", text);
    }
    // Wakes the thread at once with the kind; the next periodic run follows one period later.
    void Wake(int kind);
    // A new request message (type 1, code 0) with "/command" and "/interface".
    static TarqMessage NewCommand(const char* command, const BaseString& interfaceName);
    // The transport's Send; on failure logs errorText at level. Never takes the lock.
    bool SendCommand(TarqMessage& message, int level, const char* errorText);
    bool KeepCommand();
    // Hands the message to the owner (the object first, else the service object; none:
    // dropped). Call without the lock unless the kind's rules say otherwise.
    void DeliverToOwner(TarqMessage& message);
    // The same with the session lock already taken by `held`, which is released before the
    // owner is called (one lock per message on a stream's DATA path).
    void DeliverToOwner(TarqMessage& message, BaseLock& held);
    TarqTransportSocket& Transport() { return m_transport; }

    // Reply wait. Lock held for ArmReply, MarkSent, MatchesReply, CompleteReply.
    // Arms a wait for "OK."/"ERROR." + word on the interface; the ticket names it. With
    // anySend the wait counts as sent with the next command of its word, whoever asked for it.
    uint64_t ArmReply(const BaseString& word, const BaseString& interfaceName, bool anySend = false);
    // The machine's thread sent a command of this word for the wait named by the ticket (0:
    // nobody waits; kAnyTicket: the armed wait of the word). The armed wait it belongs to counts
    // as sent; a command sent for nobody leaves its reply expected as a late one. A command whose
    // wait was answered before this mark is answered already.
    void MarkSent(const BaseString& word, uint64_t ticket);
    // The reply belongs to the armed wait (see the class comment); a late reply of an abandoned
    // request is consumed here (false) as it goes past.
    bool MatchesReply(TarqMessage& message);
    // Ends the armed wait with the outcome and the reply's value (may be without body).
    void CompleteReply(bool ok, const UtilValue& value);
    // No lock held: waits up to timeoutMs for the wait named by the ticket. The reply's value
    // goes to *value (may be null) on kOk. On kTimeout a sent request leaves a late reply
    // expected. Takes the lock (code) to disarm; logs nothing.
    ReplyOutcome WaitReply(uint64_t ticket, int timeoutMs, int code, UtilValue* value);

    // The states (see the class comment); a state's lock-site code is the traits' stateCode plus
    // its number.
    enum State : int {
        kDisconnected = 0,
        kWaitConnect = 1,
        kWaitDisconnect = 2,
        kConnected = 3,
        kWaitStart = 4,
        kWaitStop = 5,
        kStarted = 6,
    };

    // ---- the shared fields (session lock) ----
    State m_state = kDisconnected;
    bool m_threadStarted = false;
    // Written by connect, disconnect and Send, which run with the lock released.
    std::atomic<bool> m_socketOpen{false};
    // These two are written under the lock and also read without it (IsStarted).
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_started{false};
    bool m_targetSet = false;
    bool m_exitRequested = false;
    bool m_startRequested = false;
    int m_ownerArg = 0;
    int commandTimeout = kDefaultCommandTimeoutMs;
    // Active target.
    BaseString m_address;
    int m_port = -1;
    BaseString m_node;
    BaseString m_text1;
    BaseString m_text2;
    int m_timeout = 300;
    int m_sessionNum = -1;
    // Requested target.
    BaseString m_reqServiceName;
    int m_reqGroup = -1;
    BaseString m_reqAddress;
    int m_reqPort = -1;
    BaseString m_reqNode;
    BaseString m_reqText1;
    BaseString m_reqText2;
    int m_reqTimeout = 300;
    int m_reqSessionNum = -1;

    // The requested target differs from the active one (address, port or node).
    bool TargetChanged() const;

private:
    bool stateDisconnect(int kind);
    bool stateWaitConnect(int kind);
    bool stateWaitDisconnect(int kind);
    bool stateConnectStop(int kind);
    bool stateWaitStart(int kind);
    bool stateWaitStop(int kind);
    bool stateStart(int kind);
    bool runState(State state, int kind);
    // Closes: m_exitRequested = false, state 0, the lock released, disconnect; true.
    bool close(BaseLock& lock);
    bool connect();
    bool disconnect();
    bool logout();
    void startOrWake();
    bool elapsed(int ms) const;
    void enterTimed(State state);
    void releaseExitWaiter();
    bool waitExit(int waitMs, int code, bool stream, const char* streamText);
    void forgetLateReplies();
    // m_waitMutex held.
    void expectLateReply(const BaseString& word);

    const TarqClientConnectionTraits& m_traits;
    TarqClientConnectionKind& m_kind;
    BaseMutexRef m_mutex;
    BaseLog m_log{0, 0, kHandleNewValue};
    BaseThread m_thread{0, 0, kHandleNewValue};
    TarqTransportSocket m_transport{0, 0, kHandleNull};
    TarqServiceObject m_owner{0, 0, kHandleNull};
    BaseObject* m_ownerObject = nullptr;
    uint32_t m_stateTime = 0;
    bool m_ended = false;

    // Exit wait (session lock for the flags).
    bool m_exitWaiting = false;
    bool m_exitResult = false;
    std::unique_ptr<platform::Event> m_exitEvent;

    // Reply wait: the flags below are written under the session lock and m_waitMutex; a
    // waiter reads them under m_waitMutex alone.
    mutable std::mutex m_waitMutex;
    std::condition_variable m_waitChanged;
    uint64_t m_waitTicket = 0;
    bool m_waitArmed = false;
    bool m_waitSent = false;
    bool m_waitAnySend = false;
    bool m_waitDone = false;
    bool m_waitOk = false;
    UtilValue m_waitValue{0, 0, kHandleNull};
    BaseString m_waitWord;
    BaseString m_waitInterface;
    // Words of sent requests whose waits timed out, one entry per late reply expected.
    std::vector<BaseString> m_lateReplies;
    // A wait whose reply came before its command was marked sent (the peer answered between the
    // send and the mark): its command, when marked, is answered and leaves no late reply.
    // Ticket 0: none.
    uint64_t m_earlyTicket = 0;
    bool m_earlyAnySend = false;
    BaseString m_earlyWord;
};
