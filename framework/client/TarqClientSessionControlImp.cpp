/*
 * Carries out the control session's calls by storing what they ask for and leaving the sending to
 * the machine's thread. A caller takes the machine's mutex, fills the members, arms a reply wait,
 * wakes the thread, unlocks and waits on its ticket. The machine calls back into StartCommand,
 * SendPending and StopCommand to build and send the messages, and OnReceive ends the armed wait or
 * passes the message to the owner. The m_req members hold what the next START shall ask for,
 * m_interface and m_static what the last one was built from. GET, SET and EXECUTE have one slot
 * each, shared by all callers.
 */
#include "framework/client/TarqClientSessionControlImp.h"

#include <string>

#include "framework/base/ThreadTraceScope.h"
#include "framework/client/TarqClientParamLeaves.h"
#include "platform/Clock.h"

namespace {

// These codes go with an operation to TakeLock, the reply wait and the log. Overloads share a
// code, except SetControl, which uses 25 by name and 26 for a tree.
constexpr int kReservedCode = 0;
constexpr int kRecvCode = 12;
constexpr int kStartCode = 20;
constexpr int kStopCode = 21;
constexpr int kGetIdCode = 23;
constexpr int kGetCode = 24;
constexpr int kSetByNameCode = 25;
constexpr int kSetCode = 26;
constexpr int kExecuteCode = 43;
// Together these bound a send-only call: 8 polls, each followed by a 50 ms sleep, make about 400
// ms.
constexpr int kSendPolls = 8;
constexpr int kSendPollMs = 50;

// Searching backwards from position 0 can match only at the start, so "OK.GET" and a bare "OK"
// both begin with "OK".
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A deep copy of the tree, or a tree without body for none.
UtilValues CopyOf(const UtilValues& tree) {
    // The clone lets the caller change or drop its tree while the request still waits to be sent.
    return tree.IsNull() ? UtilValues(0, 0, kHandleNull) : UtilValues(tree, kHandleClone);
}

}  // namespace

// OnReceive reads wakeStarted and wakeStopped back from this table, so the machine is woken with
// the same codes it was constructed with.
const TarqClientConnectionTraits TarqClientSessionControlImp::kTraits{
    TarqClientSessionKind::kControl,
    "TarqClientSessionControl",
    "ClientSessionControl.m_thread",
    /*stateCode=*/27,
    /*setClientCode=*/13,
    /*setTargetCode=*/14,
    /*wakeConnected=*/7,
    /*wakeClosed=*/8,
    /*wakeStarted=*/9,
    /*wakeStopped=*/10,
    /*stopTimeoutMs=*/4000,
    /*logoutTimeoutLevel=*/6,
    "logout command Send Error",
    /*stateZeroReleasesExit=*/true,
    /*exitClearsStart=*/true,
    /*sendUsesSessionNumber=*/true,
};

// Indexed by request kind, so the order must follow kGet, kSet, kExecute. The word is both the
// command sent and the word the reply wait is armed for.
const char* const TarqClientSessionControlImp::kWords[kRequestKinds] = {"GET", "SET", "EXECUTE"};

// The argument is unused here; the transport type reaches the machine through init. The machine
// gets this object as its kind and calls the hooks below on it.
TarqClientSessionControlImp::TarqClientSessionControlImp(int)
    : TarqClientSessionControl(BaseBodyTag{}), m_connection(kTraits, *this) {}

// End runs while the members still exist, because the machine's hooks work on them.
TarqClientSessionControlImp::~TarqClientSessionControlImp() { m_connection.End(); }

// The constructor cannot report failure, so init does. After a failed init the delete runs End as
// well, so End must cope with a machine whose Init failed. The result is null when memory runs out
// or init fails.
TarqClientSessionControl* TarqClientSessionControlImp::NewInstance(int argument) {
    auto* body = new (std::nothrow) TarqClientSessionControlImp(argument);
    if (body && !body->init(argument)) {
        delete body;
        return nullptr;
    }
    return body;
}

// The new body takes no request, interface or id from this one, and init is not called on it.
TarqClientSessionControl* TarqClientSessionControlImp::CloneInstance() {
    return new (std::nothrow) TarqClientSessionControlImp(0);
}

// Null when the handle has no body or its body is of another type.
TarqClientSessionControlImp* TarqClientSessionControlImp::Of(const TarqClientSessionControl& handle) {
    return dynamic_cast<TarqClientSessionControlImp*>(handle.GetBody());
}

bool TarqClientSessionControlImp::init(int type) { return m_connection.Init(type); }

// Ends the current connection before Init runs again. The stored requests, the id and the
// interface names are not reset in this method.
bool TarqClientSessionControlImp::ReInit(int type) {
    m_connection.End();
    return init(type);
}

// ---- forwarded to the machine ----

bool TarqClientSessionControlImp::ThreadCall(int kind) { return m_connection.ThreadCall(kind); }
bool TarqClientSessionControlImp::Exit() { return m_connection.Exit(); }
int TarqClientSessionControlImp::Message(TarqMessage& message, int argument) {
    return m_connection.Message(message, argument);
}
// Unlike its neighbours this does not go through the machine: a message passed to Recv is handled
// directly by the receive hook.
int TarqClientSessionControlImp::Recv(TarqMessage& message, int argument) { return OnReceive(message, argument); }
bool TarqClientSessionControlImp::Send(TarqMessage& message) { return m_connection.Send(message); }
bool TarqClientSessionControlImp::SetClient(BaseObject* owner, int argument) {
    return m_connection.SetClient(owner, argument);
}
bool TarqClientSessionControlImp::SetClient(const TarqServiceObject& owner, int argument) {
    return m_connection.SetClient(owner, argument);
}
bool TarqClientSessionControlImp::SetTarget(const char* target, const char* text1, const char* text2, int timeout,
                                            int sessionNumber) {
    return m_connection.SetTarget(target, text1, text2, timeout, sessionNumber);
}
bool TarqClientSessionControlImp::SetTargetNode(const char* serviceName, int group, const char* node,
                                                const char* text1, const char* text2, int timeout,
                                                int sessionNumber) {
    return m_connection.SetTargetNode(serviceName, group, node, text1, text2, timeout, sessionNumber);
}
bool TarqClientSessionControlImp::SetTargetAddress(const char* address, int port, const char* node,
                                                   const char* text1, const char* text2, int timeout,
                                                   int sessionNumber) {
    return m_connection.SetTargetAddress(address, port, node, text1, text2, timeout, sessionNumber);
}
int TarqClientSessionControlImp::GetSessionNum() { return m_connection.GetSessionNum(); }
bool TarqClientSessionControlImp::SetTimeout(int ms) { return m_connection.SetTimeout(ms); }
bool TarqClientSessionControlImp::ExitTarget(int timeoutMs) { return m_connection.ExitTarget(timeoutMs); }

// ---- requests ----

BaseString TarqClientSessionControlImp::awaitedInterface() const {
    // SendPending addresses m_interface, which StartCommand copies from m_reqInterface. Started on
    // "control.a" with "control.b" requested since, a GET still goes to "control.a" and its reply
    // is awaited from there; before the start the requested name is the one that will be used.
    return m_connection.m_state == TarqClientConnectionMachine::kStarted ? m_interface : m_reqInterface;
}

// Callers release the mutex first, since OnReceive needs it to complete the wait. Only a time-out
// is logged here; the other failures just return false.
bool TarqClientSessionControlImp::waitReply(uint64_t ticket, int timeoutMs, int code, const char* text1,
                                            const char* text2, UtilValue* value) {
    switch (m_connection.WaitReply(ticket, timeoutMs, code, value)) {
        case TarqClientConnectionMachine::ReplyOutcome::kOk:
            return true;
        case TarqClientConnectionMachine::ReplyOutcome::kTimeout:
            m_connection.GetLog().Log(kLogError, code, text1, text2);
            return false;
        default:
            return false;
    }
}

// Stores the wanted session and leaves the START to the machine's thread. If the state is already
// kStarted the call returns true at once, and the new interface and flag are kept for the next
// StartCommand. A wait of 0 wakes the thread and returns without knowing the outcome.
bool TarqClientSessionControlImp::StartControl(const char* interfaceName, bool staticFlag, int timeoutMs) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionControl::StartControl(%s,%d,%d)",
                           TextOrEmpty(interfaceName), staticFlag, timeoutMs);
    UtilValues none(0, 0, kHandleNull);
    BaseLock lock(m_connection.GetMutex());
    if (!m_connection.TakeLock(lock, kStartCode)) return false;
    m_reqStatic = staticFlag;
    m_reqInterface = BaseString(TextOrEmpty(interfaceName));
    // Clears the parameters of an earlier StartControl, which would otherwise go out with the next
    // START.
    m_reqStartParams = none;
    const int wait = timeoutMs < 0 ? m_connection.commandTimeout : timeoutMs;
    // Set even when the session is already started, because OnReceive passes REPORT and DATA to
    // the owner only while this flag is set.
    m_connection.m_startRequested = true;
    if (m_connection.m_state == TarqClientConnectionMachine::kStarted || wait == 0) {
        if (m_connection.m_state != TarqClientConnectionMachine::kStarted) m_connection.Wake(2);
        return true;
    }
    // Armed before the wake and under the mutex, so that a quick "OK.START" finds the wait.
    // Without it the reply would go to the owner and this call would time out.
    const uint64_t ticket = m_connection.ArmReply(BaseString("START"), m_reqInterface);
    m_connection.Wake(2);
    lock.Unlock();
    return waitReply(ticket, wait, kStartCode, "StartControl", "timeout Error", nullptr);
}

bool TarqClientSessionControlImp::StartControl(const char* interfaceName, const UtilValues& params, int timeoutMs) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionControl::StartControl(%s,%d)",
                           TextOrEmpty(interfaceName), timeoutMs);
    // Copied before the mutex is taken, so that a large tree does not hold up the thread.
    UtilValues copy = CopyOf(params);
    BaseLock lock(m_connection.GetMutex());
    if (!m_connection.TakeLock(lock, kStartCode)) return false;
    // This overload has no static flag, so one left by an earlier call must be cleared.
    m_reqStatic = false;
    m_reqInterface = BaseString(TextOrEmpty(interfaceName));
    m_reqStartParams.Assign(copy);
    const int wait = timeoutMs < 0 ? m_connection.commandTimeout : timeoutMs;
    m_connection.m_startRequested = true;
    if (m_connection.m_state == TarqClientConnectionMachine::kStarted || wait == 0) {
        if (m_connection.m_state != TarqClientConnectionMachine::kStarted) m_connection.Wake(2);
        return true;
    }
    const uint64_t ticket = m_connection.ArmReply(BaseString("START"), m_reqInterface);
    m_connection.Wake(2);
    lock.Unlock();
    return waitReply(ticket, wait, kStartCode, "StartControl", "timeout Error", nullptr);
}

bool TarqClientSessionControlImp::StopControl(int timeoutMs) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionControl::StopControl(%d)", timeoutMs);
    BaseLock lock(m_connection.GetMutex());
    if (!m_connection.TakeLock(lock, kStopCode)) return false;
    // With no start wanted and none confirmed there is nothing to stop, and the call succeeds
    // without a message.
    if (!m_connection.m_startRequested && !m_connection.m_started) return true;
    m_connection.m_startRequested = false;
    // In this state withdrawing the request is enough; no STOP reply is awaited.
    if (m_connection.m_state == TarqClientConnectionMachine::kConnected) return true;
    const int wait = timeoutMs < 0 ? m_connection.commandTimeout : timeoutMs;
    if (wait == 0) {
        m_connection.Wake(3);
        return true;
    }
    // Armed for m_interface, because StopCommand addresses its message there. m_reqInterface may
    // already name another interface.
    const uint64_t ticket = m_connection.ArmReply(BaseString("STOP"), m_interface);
    m_connection.Wake(3);
    lock.Unlock();
    return waitReply(ticket, wait, kStopCode, "", "wait timeout Error", nullptr);
}

int TarqClientSessionControlImp::ReservedControlOperation() {
    BaseLock lock(m_connection.GetMutex());
    // The result of TakeLock is not needed, as the answer is -1 either way.
    m_connection.TakeLock(lock, kReservedCode);
    return -1;
}

int TarqClientSessionControlImp::GetId(int timeoutMs) {
    BaseLock lock(m_connection.GetMutex());
    if (!m_connection.TakeLock(lock, kGetIdCode)) return -1;
    const int wait = timeoutMs < 0 ? m_connection.commandTimeout : timeoutMs;
    // With 0 the id stored from the last "OK.START" is returned without any wait.
    if (wait == 0) return m_id;
    const uint64_t ticket = m_connection.ArmReply(BaseString("GET"), awaitedInterface(), true);
    lock.Unlock();
    if (!waitReply(ticket, wait, kGetIdCode, "GetId", "timeout Error", nullptr)) return -1;
    // The mutex was released for the wait and is needed again, because OnReceive writes m_id under
    // it.
    if (!lock.Lock(kGetIdCode)) return -1;
    return m_id;
}

// The common path of GET, SET and EXECUTE. A negative time-out becomes commandTimeout, so -1 waits
// 4000 ms with the default; 0 arms no wait, leaves the ticket 0 and returns after queueing or
// polling.
bool TarqClientSessionControlImp::request(const RequestSpec& spec, Request request, int timeoutMs, UtilValue* value) {
    BaseLock lock(m_connection.GetMutex());
    if (!m_connection.TakeLock(lock, spec.code)) return false;
    const int wait = timeoutMs < 0 ? m_connection.commandTimeout : timeoutMs;
    uint64_t ticket = 0;
    if (wait > 0) ticket = m_connection.ArmReply(BaseString(kWords[spec.kind]), awaitedInterface());
    request.ticket = ticket;
    request.pending = true;
    // Ticket and pending are set first, so the thread, which reads the slot under this mutex,
    // finds a complete request. The whole slot is replaced, including a request of the same kind
    // that has not been taken yet.
    m_requests[spec.kind] = request;
    m_connection.Wake(2);
    lock.Unlock();
    if (wait > 0) return waitReply(ticket, wait, spec.code, spec.timeoutText1, spec.timeoutText2, value);
    // False only for ExecuteControl with just a tree, which returns right after queueing.
    if (!spec.pollWhenSendOnly) return true;
    for (int poll = 0; poll < kSendPolls; ++poll) {
        {
            // The inner block releases the mutex before the sleep; otherwise SendPending could not
            // get in. It clears pending when it takes the request out of the slot, just before the
            // send.
            BaseLock pollLock(m_connection.GetMutex());
            if (pollLock.Lock(spec.code) && !m_requests[spec.kind].pending) return true;
        }
        platform::SleepMilliseconds(kSendPollMs);
    }
    // A request not taken yet stays in its slot and can still go out, so the call logs the delay
    // but reports success.
    m_connection.GetLog().Log(kLogError, spec.code, "", spec.sendTimeoutText);
    return true;
}

bool TarqClientSessionControlImp::GetControl(const UtilValues& params, bool observe, int timeoutMs) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionControl::GetControl(%d,%d)", observe, timeoutMs);
    Request get;
    get.observe = observe;
    get.params = CopyOf(params);
    // The spec lists the code, the kind, whether a send-only call polls, the text logged when the
    // polls run out, and the two texts logged when the reply does not come in time.
    return request({kGetCode, kGet, true, "GetControl send timeout", "GetControl", "timeout Error"}, get, timeoutMs,
                   nullptr);
}

UtilValue TarqClientSessionControlImp::GetControl(const char* name, bool observe, int timeoutMs) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionControl::GetControl(%s,%d,%d)",
                           TextOrEmpty(name), observe, timeoutMs);
    Request get;
    get.name = BaseString(TextOrEmpty(name));
    get.observe = observe;
    UtilValue value(0, 0, kHandleNull);
    if (!request({kGetCode, kGet, true, "GetControl send timeout", "", "GetControl ack timeout"}, get, timeoutMs,
                 &value))
        return UtilValue(0, 0, kHandleNull);
    // With 0 no reply was awaited, so there is no value to return even though the request
    // succeeded.
    return timeoutMs == 0 ? UtilValue(0, 0, kHandleNull) : value;
}

bool TarqClientSessionControlImp::SetControl(const UtilValues& params, int timeoutMs) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionControl::SetControl(%d)", timeoutMs);
    Request set;
    set.params = CopyOf(params);
    return request({kSetCode, kSet, true, "SetControl send timeout", "SetControl", "timeout Error"}, set, timeoutMs,
                   nullptr);
}

bool TarqClientSessionControlImp::SetControl(const char* name, const UtilValue& value, int timeoutMs) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionControl::SetControl(%s,%d)",
                           TextOrEmpty(name), timeoutMs);
    Request set;
    set.name = BaseString(TextOrEmpty(name));
    // Decides in SendPending whether "/param/name" and "/param/value" go out; they are put as a
    // pair.
    set.hasValue = !value.IsNull();
    if (set.hasValue) set.value = UtilValue(value, kHandleClone);
    return request({kSetByNameCode, kSet, true, "SetControl send timeout", "SetControl", "timeout Error"}, set,
                   timeoutMs, nullptr);
}

bool TarqClientSessionControlImp::ExecuteControl(const UtilValues& params, int timeoutMs) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionControl::ExecuteControl(%d)", timeoutMs);
    Request execute;
    execute.params = CopyOf(params);
    // The send time-out text is empty because this form does not poll.
    return request({kExecuteCode, kExecute, false, "", "ExecuteControl", "timeout Error"}, execute, timeoutMs,
                   nullptr);
}

bool TarqClientSessionControlImp::ExecuteControl(const char* command, const UtilValues& params, int timeoutMs) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionControl::ExecuteControl(%s,%d)",
                           TextOrEmpty(command), timeoutMs);
    Request execute;
    execute.command = BaseString(TextOrEmpty(command));
    execute.params = CopyOf(params);
    return request({kExecuteCode, kExecute, true, "ExecuteControl send timeout", "ExecuteControl", "timeout Error"},
                   execute, timeoutMs, nullptr);
}

// ---- the machine's hooks ----

bool TarqClientSessionControlImp::StartCommand() {
    // Fixes the interface for this session. Later requests and the STOP use m_interface, so a
    // StartControl that changes m_reqInterface in the meantime does not redirect them.
    m_interface = m_reqInterface;
    m_static = m_reqStatic;
    TarqMessage start = TarqClientConnectionMachine::NewCommand("START", m_interface);
    UtilValues values = start.GetValues();
    values.PutValue("/param/node", UtilValue(m_connection.m_node));
    // Optional entries are put only when they apply: no static entry for false, and no timeout
    // entry while m_timeout is -1.
    if (m_static) values.PutValue("/param/static", UtilValue(true));
    PutParamLeaves(values, m_reqStartParams);
    if (m_connection.m_timeout != -1) values.PutValue("/param/timeout", UtilValue(m_connection.m_timeout));
    if (!m_connection.SendCommand(start, 2, "startCommand Send Error")) return false;
    // The thread does not know which StartControl is waiting, if any, so the mark applies to
    // whichever START wait is armed.
    m_connection.MarkSent(BaseString("START"), TarqClientConnectionMachine::kAnyTicket);
    return true;
}

// Entered with the mutex held and sends in the order GET, SET, EXECUTE. Returns 0 when nothing was
// pending, 1 when at least one request was taken, even if its send failed, and -1 when the mutex
// could not be taken again. With GET and EXECUTE pending, two messages go out and the result is 1.
int TarqClientSessionControlImp::SendPending(BaseLock& lock, int code) {
    int sent = 0;
    for (int kind = kGet; kind < kRequestKinds; ++kind) {
        if (!m_requests[kind].pending) continue;
        // Copied out and cleared under the mutex, so that a request stored during the send lands
        // in an empty slot and is not wiped afterwards.
        const Request request = m_requests[kind];
        m_requests[kind] = Request{};
        TarqMessage message = TarqClientConnectionMachine::NewCommand(kWords[kind], m_interface);
        UtilValues values = message.GetValues();
        const char* errorText = "getCommand Send Error";
        if (kind == kGet) {
            if (!request.name.ToStdString().empty()) values.PutValue("/param/name", UtilValue(request.name));
            PutParamLeaves(values, request.params);
            // Goes as the text "true", while "/param/static" in START is a bool value.
            if (request.observe) values.PutValue("/param/observe", UtilValue("true"));
        } else if (kind == kSet) {
            errorText = "setCommand Send Error";
            if (request.hasValue) {
                values.PutValue("/param/name", UtilValue(request.name));
                values.PutValue("/param/value", request.value);
            }
            PutParamLeaves(values, request.params);
        } else {
            errorText = "executeCommand Send Error";
            if (!request.command.ToStdString().empty())
                values.PutValue("/param/command", UtilValue(request.command));
            PutParamLeaves(values, request.params);
        }
        // The send runs without the mutex, so callers and OnReceive can go on. Slots may change
        // meanwhile; a request stored for a kind the loop has already passed waits for the next
        // call.
        lock.Unlock();
        if (m_connection.SendCommand(message, 2, errorText))
            m_connection.MarkSent(BaseString(kWords[kind]), request.ticket);
        sent = 1;
        // The next slot may be read only under the mutex, so the loop ends if it cannot be taken.
        if (!m_connection.TakeLock(lock, code)) return -1;
    }
    return sent;
}

bool TarqClientSessionControlImp::StopCommand() {
    TarqMessage stop = TarqClientConnectionMachine::NewCommand("STOP", m_interface);
    // A failed send returns before the mark, so the machine is not told of a STOP that never went
    // out.
    if (!m_connection.SendCommand(stop, 3, "stopCommand Send Error")) return false;
    m_connection.MarkSent(BaseString("STOP"), TarqClientConnectionMachine::kAnyTicket);
    return true;
}

// Sorts an incoming message: notifications go to the owner, replies update the session state and
// then end the armed wait or go to the owner, and other commands are dropped. If the mutex cannot
// be taken, the message is not looked at and the result is 0.
int TarqClientSessionControlImp::OnReceive(TarqMessage& message, int) {
    BaseLock lock(m_connection.GetMutex());
    if (!m_connection.TakeLock(lock, kRecvCode)) return 0;
    UtilValues values = message.GetValues();
    const std::string command = values.GetText("/command");
    bool toOwner = false;
    if (command == "REPORT" || command == "DATA") {
        // StopControl clears this flag at once, so notifications that arrive while the STOP is
        // under way are dropped.
        toOwner = m_connection.m_startRequested;
    } else if (StartsWith(command, "OK") || StartsWith(command, "ERROR")) {
        const bool ok = StartsWith(command, "OK");
        // The state is updated before the reply is matched and whether or not a call waits, since
        // StartControl and StopControl with 0 arm no wait.
        if (command == "OK.START") {
            bool found = true;
            const int id = values.GetLong("/param/id", &found);
            // A reply without an id resets it to -1, so the id of an earlier start does not stay
            // in use.
            m_id = found ? id : -1;
            m_connection.m_started = true;
            m_connection.Wake(kTraits.wakeStarted);
        } else if (command == "OK.STOP") {
            m_connection.m_started = false;
            m_connection.Wake(kTraits.wakeStopped);
        }
        if (m_connection.MatchesReply(message)) {
            const UtilValue none(0, 0, kHandleNull);
            // Only a GET reply hands a value to the waiting call, and a negative node id means the
            // message has no such path.
            const bool hasValue = command == "OK.GET" && values.GetId("/param/value") >= 0;
            m_connection.CompleteReply(ok, hasValue ? values.GetValue("/param/value") : none);
        } else {
            // For example, SetControl with a time-out of 0 arms no wait, so its "OK.SET" reaches
            // the owner.
            toOwner = true;
        }
    }
    // Released before the owner's code runs, so that the owner can call session methods that take
    // this mutex.
    lock.Unlock();
    if (toOwner) m_connection.DeliverToOwner(message);
    return TarqMessage::RET_NO_REPLY;
}
