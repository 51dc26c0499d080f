/*
 * Runs a client connection as a state machine on its own thread: callers record a requested target
 * under the session lock and wake the thread, whose handlers copy it to the active fields, open
 * the transport, and start, stop and close the session. Transport events come in through Message,
 * which sets m_connected and wakes the same thread. Replies to synchronous requests take a second
 * path under m_waitMutex, where the sending and receiving sides arm, mark and complete a wait that
 * WaitReply blocks on. Init must come before the target setters, and End before the kind is
 * destroyed.
 */
#include "framework/client/TarqClientConnectionMachine.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "framework/base/ThreadTraceScope.h"
#include "framework/base/UtilSystemInfo.h"
#include "framework/transport/TarqClientSessionManager.h"
#include "framework/values/UtilValues.h"
#include "platform/Clock.h"

namespace {

// Lock-site codes of the places that take none from the traits: ThreadCall, Message and the
// delivery to the owner.
constexpr int kThreadCallCode = 10;
constexpr int kMessageCode = 11;
constexpr int kRecvCode = 12;
constexpr int kExitCommandTimeoutMs = 5000;

}  // namespace

void TarqClientConnectionKind::KeepAlive() { m_machine->KeepCommand(); }

int TarqClientConnectionKind::OnMessage(TarqMessage&, int) { return TarqMessage::RET_NO_REPLY; }

TarqClientConnectionMachine::TarqClientConnectionMachine(const TarqClientConnectionTraits& traits,
                                                         TarqClientConnectionKind& kind)
    : m_traits(traits), m_kind(kind), m_mutex(2000) {
    // The machine is a member of the kind's body, which may still be under construction here, so
    // this stores the pointer and calls no hook.
    m_kind.m_machine = this;
}

TarqClientConnectionMachine::~TarqClientConnectionMachine() { End(); }

bool TarqClientConnectionMachine::Init(int argument) {
    if (m_ended) {
        // Again after End (ReInit): the ended thread cannot run again, and the old connection
        // is gone; start over as a new session.
        m_thread.Assign(BaseThread(0, 0, kHandleNewValue));
        m_threadStarted = false;
        m_state = kDisconnected;
        m_socketOpen = false;
        m_connected = false;
        m_started = false;
        m_exitRequested = false;
        forgetLateReplies();
    }
    m_log.SetName(m_traits.className);
    ThreadTraceScope scope(m_log, "%s::init(%d)", m_traits.className, argument);
    const TarqTransportSocketChoice choice =
        ChooseClientTransport(m_traits.kind, ClientTransportType(m_traits.kind, argument));
    m_transport.Assign(TarqTransportSocket(choice.argument, choice.typeIndex, kHandleReference));
    UtilSystemInfo info;
    // A configured 0 means no waiting: Exit, and ExitTarget with a negative time-out, then return
    // as soon as the thread is woken.
    commandTimeout = info.GetConfValue((std::string(m_traits.className) + ".commandTimeout").c_str(),
                                       kDefaultCommandTimeoutMs, 0, 10000);
    m_thread.SetOwner(this, m_traits.threadName);
    m_exitEvent = std::make_unique<platform::Event>(false, false);
    m_ended = false;
    if (m_transport.IsNull()) {
        m_log.Log(kLogError, 0, "", "transport error");
        return false;
    }
    // The client is registered before Start, so that the first event already finds its receiver.
    m_transport.SetClient(this, 0);
    return m_transport.Start();
}

void TarqClientConnectionMachine::End() {
    if (m_ended) return;
    m_ended = true;
    // The transport ends first because its events wake the thread; in the reverse order a late
    // event could wake a thread that has already ended.
    m_transport.Exit();
    m_thread.Exit();
}

// ---- thread and transport events ----

bool TarqClientConnectionMachine::ThreadCall(int kind) {
    // A handler answers true when the state moved on and the next one should run now, false when
    // there is nothing more to do. For example, a wake in state 1 with m_connected set and a start
    // asked for runs state 1 (to 3), state 3 (sends START, to 4) and state 4, which finds no
    // answer yet and ends the run on the third pass.
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        State state = kDisconnected;
        {
            BaseLock lock(m_mutex);
            // A lock time-out uses up a pass, so six in a row take about 12 seconds (6 x 2005 ms)
            // and end the run with false.
            if (!TakeLock(lock, kThreadCallCode)) {
                platform::SleepMilliseconds(5);
                continue;
            }
            // The state is copied and the lock released because each handler takes the lock itself
            // and may release it midway; as the lock is re-entrant, holding it here too would keep
            // it taken through the handler's Unlock.
            state = m_state;
        }
        if (!runState(state, kind)) return true;
    }
    return false;
}

bool TarqClientConnectionMachine::runState(State state, int kind) {
    switch (state) {
        case kDisconnected:
            return stateDisconnect(kind);
        case kWaitConnect:
            return stateWaitConnect(kind);
        case kWaitDisconnect:
            return stateWaitDisconnect(kind);
        case kConnected:
            return stateConnectStop(kind);
        case kWaitStart:
            return stateWaitStart(kind);
        case kWaitStop:
            return stateWaitStop(kind);
        case kStarted:
            return stateStart(kind);
        default:
            return false;
    }
}

int TarqClientConnectionMachine::Message(TarqMessage& message, int argument) {
    if (message.GetType() != TarqMessage::TYPE_EVENT) return m_kind.OnMessage(message, argument);
    BaseLock lock(m_mutex);
    const bool stream = m_traits.kind == TarqClientSessionKind::kStream;
    if (!TakeLock(lock, kMessageCode, stream ? "Message mutex timeout" : "mutex timeout")) return 0;
    if (message.GetCode() == TarqTransportSocket::EVENT_CLOSED) {
        // The close is what ExitTarget and Exit wait for, so their waiter is released here and
        // need not wait for the thread to reach state 0.
        if (m_exitWaiting) releaseExitWaiter();
        // Only the flag changes here. The woken handler sees it and moves m_state, which keeps the
        // transitions on the machine's thread.
        m_connected = false;
        forgetLateReplies();
        Wake(m_traits.wakeClosed);
    } else if (message.GetCode() == TarqTransportSocket::EVENT_CONNECTED) {
        m_connected = true;
        forgetLateReplies();
        Wake(m_traits.wakeConnected);
    }
    return TarqMessage::RET_NO_REPLY;
}

int TarqClientConnectionMachine::Recv(TarqMessage& message, int argument) {
    return m_kind.OnReceive(message, argument);
}

bool TarqClientConnectionMachine::Send(TarqMessage& message) {
    if (!m_socketOpen) {
        const int number = m_traits.sendUsesSessionNumber ? m_sessionNum : -1;
        // Opens the active target, the one state 0 copied last, even when a newer one has been
        // requested since.
        if (!m_transport.InitSocket(m_address, m_port, number)) {
            m_log.Log(kLogError, 0, "", "InitSocket Error");
            return false;
        }
        m_socketOpen = true;
    }
    return m_transport.Send(message);
}

// ---- owner and target ----

bool TarqClientConnectionMachine::SetClient(BaseObject* owner, int argument) {
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, m_traits.setClientCode)) return false;
    // The object is kept as a plain pointer, so it must stay alive while a delivery can still use
    // it, including one that copied the pointer just before this call. With nullptr, delivery
    // falls back to a service object set earlier, since m_owner is left as it is.
    m_ownerObject = owner;
    m_ownerArg = argument;
    return true;
}

bool TarqClientConnectionMachine::SetClient(const TarqServiceObject& owner, int argument) {
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, m_traits.setClientCode)) return false;
    m_owner.Assign(owner);
    // DeliverToOwner prefers the object, so one left here would keep the new service object from
    // being called.
    m_ownerObject = nullptr;
    m_ownerArg = argument;
    return true;
}

bool TarqClientConnectionMachine::SetTargetNode(const char* serviceName, int group, const char* node,
                                                const char* text1, const char* text2, int timeout,
                                                int sessionNumber) {
    ThreadTraceScope scope(m_log, "%s::SetTargetNode(%s,%d,%s)", m_traits.className, TextOrEmpty(serviceName),
                           group, TextOrEmpty(node));
    const int code = m_traits.setTargetCode;
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, code)) return false;
    int port = -1;
    const BaseString address =
        TarqClientSessionManager().getIpAndPort(TextOrEmpty(serviceName), group, TextOrEmpty(node), &port);
    m_reqServiceName = BaseString(TextOrEmpty(serviceName));
    // A requested port of -1 marks the target as unresolved; state 0 then repeats the lookup with
    // the name, group and node stored here. Once the address is known the group is no longer
    // needed and becomes -1.
    if (!address.ToStdString().empty()) {
        m_reqAddress = address;
        m_reqPort = port;
        m_reqGroup = -1;
    } else {
        m_reqAddress = BaseString("");
        m_reqPort = -1;
        m_reqGroup = group;
    }
    m_reqNode = BaseString(TextOrEmpty(node));
    m_reqText1 = BaseString(TextOrEmpty(text1));
    m_reqText2 = BaseString(TextOrEmpty(text2));
    m_reqTimeout = timeout;
    m_reqSessionNum = sessionNumber;
    m_targetSet = true;
    startOrWake();
    return true;
}

// The port must not be -1: state 0 reads that as unresolved and looks up the stored service name
// instead of using the address.
bool TarqClientConnectionMachine::SetTargetAddress(const char* address, int port, const char* node,
                                                   const char* text1, const char* text2, int timeout,
                                                   int sessionNumber) {
    ThreadTraceScope scope(m_log, "%s::SetTargetAddress(%s,%d,%s)", m_traits.className, TextOrEmpty(address),
                           port, TextOrEmpty(node));
    const int code = m_traits.setTargetCode + 1;
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, code)) return false;
    m_reqAddress = BaseString(TextOrEmpty(address));
    m_reqPort = port;
    m_reqNode = BaseString(TextOrEmpty(node));
    m_reqText1 = BaseString(TextOrEmpty(text1));
    m_reqText2 = BaseString(TextOrEmpty(text2));
    m_reqTimeout = timeout;
    m_reqSessionNum = sessionNumber;
    m_targetSet = true;
    startOrWake();
    return true;
}

bool TarqClientConnectionMachine::SetTarget(const char* target, const char* text1, const char* text2, int timeout,
                                            int sessionNumber) {
    // "tarq.camera.gh500[0]/localSetting" gives the name "tarq.camera.gh500", group 0 and the
    // whole text as node. Without a bracket the whole text is the name and the group is 0; without
    // the closing one, atoi reads the digits after "[", so "a[3" gives 3. Text that is no number
    // gives 0.
    const std::string text = TextOrEmpty(target);
    const size_t open = text.find('[');
    const std::string name = text.substr(0, open);
    int group = 0;
    if (open != std::string::npos) {
        const size_t close = text.find(']', open + 1);
        group = std::atoi(text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1).c_str());
    }
    return SetTargetNode(name.c_str(), group, text.c_str(), text1, text2, timeout, sessionNumber);
}

int TarqClientConnectionMachine::GetSessionNum() {
    const int code = m_traits.setTargetCode + 2;
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, code)) return -1;
    return m_sessionNum;
}

bool TarqClientConnectionMachine::SetTimeout(int ms) {
    const int code = m_traits.setTargetCode + 3;
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, code, "SetTimeout mutex timeout")) {
        return false;
    }
    commandTimeout = ms;
    return true;
}

bool TarqClientConnectionMachine::ExitTarget(int timeoutMs) {
    ThreadTraceScope scope(m_log, "%s::ExitTarget(%d)", m_traits.className, timeoutMs);
    const int code = m_traits.setTargetCode + 4;
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, code)) return false;
    const int wait = timeoutMs >= 0 ? timeoutMs : commandTimeout;
    // Cleared first, so that state 0 does not connect again once the session has closed.
    m_targetSet = false;
    // In state 0 the thread may be opening the transport at this moment with the lock released; it
    // checks m_targetSet afterwards and closes again, so no wait is needed.
    if (!m_threadStarted || m_state == kDisconnected) return true;
    // Steers the handlers through an orderly end: state 6 sends STOP and goes to 5, "OK.STOP"
    // leads to 3, state 3 sends LOGOUT and goes to 2, and the peer's close or the time-out leads
    // to 0.
    m_exitRequested = true;
    Wake(4);
    if (wait == 0) return true;
    // Flag and event are prepared while the lock is still held. Whoever releases the waiter needs
    // that lock, so a signal left from an earlier wait is wiped here and the one for this wait
    // cannot be lost.
    m_exitWaiting = true;
    m_exitEvent->Reset();
    lock.Unlock();
    return waitExit(wait, code, m_traits.kind == TarqClientSessionKind::kStream, "ExitTarget wait timeout");
}

bool TarqClientConnectionMachine::Exit() {
    const int code = m_traits.setTargetCode + 5;
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, code, "Exit mutex timeout")) {
        return false;
    }
    m_targetSet = false;
    if (m_traits.exitClearsStart) {
        m_startRequested = false;
        // This replaces the value from Init or SetTimeout, also for a later ExitTarget with a
        // negative time-out, until one of them sets it again.
        commandTimeout = kExitCommandTimeoutMs;
    }
    if (!m_threadStarted || m_state == kDisconnected) return true;
    Wake(4);
    if (commandTimeout == 0) return true;
    m_exitWaiting = true;
    m_exitEvent->Reset();
    const int wait = commandTimeout;
    lock.Unlock();
    waitExit(wait, code, m_traits.kind == TarqClientSessionKind::kStream, "ExitTarget timeout Error");
    // The machine's thread may still be closing: the transport stays alive until End.
    if (!TakeLock(lock, code, "Exit mutex timeout")) {
        return false;
    }
    m_socketOpen = false;
    return m_exitResult;
}

// Call with the session lock released: Message and state 0 take it before they signal, so a caller
// still holding it would keep them out and wait the full time.
bool TarqClientConnectionMachine::waitExit(int waitMs, int code, bool stream, const char* streamText) {
    if (m_exitEvent->Wait(waitMs)) {
        BaseLock lock(m_mutex);
        if (!lock.Lock(code)) return false;
        return m_exitResult;
    }
    if (stream)
        m_log.Log(kLogError, code, "", streamText);
    else
        m_log.Log(kLogError, code, "ExitTarget", "timeout Error");
    BaseLock lock(m_mutex);
    // The caller gives up, so its flag is withdrawn and a later close does not signal for someone
    // who has left.
    if (lock.Lock(code)) m_exitWaiting = false;
    return false;
}

void TarqClientConnectionMachine::releaseExitWaiter() {
    m_exitWaiting = false;
    m_exitResult = true;
    m_exitEvent->Set();
}

// The target setters call this with the session lock held, so two first targets at the same time
// cannot both start the thread.
void TarqClientConnectionMachine::startOrWake() {
    if (!m_threadStarted) {
        m_thread.Start(0, true, kPeriodMs, kPeriodMs);
        m_threadStarted = true;
    } else {
        Wake(1);
    }
}

// ---- helpers for the kinds ----

void TarqClientConnectionMachine::Wake(int kind) { m_thread.Restart(true, kind, kPeriodMs); }

TarqMessage TarqClientConnectionMachine::NewCommand(const char* command, const BaseString& interfaceName) {
    TarqMessage message(0, 0, kHandleReference);
    message.SetType(TarqMessage::TYPE_NORMAL);
    message.SetCode(0);
    UtilValues values = message.GetValues();
    values.PutValue("/command", UtilValue(command));
    values.PutValue("/interface", UtilValue(interfaceName));
    return message;
}

bool TarqClientConnectionMachine::SendCommand(TarqMessage& message, int level, const char* errorText) {
    // Goes straight to the transport, unlike Send, so a command issued after the connection closed
    // does not open it again.
    if (m_transport.Send(message)) return true;
    m_log.Log(level, 0, "", errorText);
    return false;
}

bool TarqClientConnectionMachine::KeepCommand() {
    TarqMessage keep = NewCommand("KEEP", BaseString("service"));
    return SendCommand(keep, 2, "keepCommand Send Error");
}

bool TarqClientConnectionMachine::logout() {
    TarqMessage message = NewCommand("LOGOUT", BaseString("service"));
    return SendCommand(message, 3, m_traits.logoutErrorText);
}

void TarqClientConnectionMachine::DeliverToOwner(TarqMessage& message) {
    BaseLock lock(m_mutex);
    // On a lock time-out the message is dropped, with TakeLock's log entry as the only trace.
    if (TakeLock(lock, kRecvCode)) DeliverToOwner(message, lock);
}

void TarqClientConnectionMachine::DeliverToOwner(TarqMessage& message, BaseLock& held) {
    // Owner and argument are copied together under the lock, so a SetClient in parallel cannot
    // pair the old owner with the new argument. The lock is released before the call because the
    // owner's Message may take long or wait for another thread that needs the session.
    BaseObject* const object = m_ownerObject;
    TarqServiceObject owner(0, 0, kHandleNull);
    owner.Assign(m_owner);
    const int argument = m_ownerArg;
    held.Unlock();
    if (object) {
        // An object that is no BaseMessagingObject receives nothing, and the service object is not
        // tried in its place.
        if (auto* messaging = dynamic_cast<BaseMessagingObject*>(object)) messaging->Message(message, argument);
    } else if (!owner.IsNull()) {
        owner.Message(message, argument);
    }
}

bool TarqClientConnectionMachine::connect() {
    m_socketOpen = m_transport.InitSocket(m_address, m_port, m_sessionNum);
    if (!m_socketOpen) m_log.Log(kLogError, 0, "", "InitSocket Error");
    return m_socketOpen;
}

bool TarqClientConnectionMachine::disconnect() {
    const bool closed = m_transport.CloseSocket();
    // The flag is cleared whatever CloseSocket answers, so the next Send opens the transport
    // again.
    m_socketOpen = false;
    return closed;
}

bool TarqClientConnectionMachine::TargetChanged() const {
    // Texts, time-out and session number are not compared: a new target that differs only in these
    // does not break the connection, and they take effect at the next connect.
    return m_reqAddress.ToStdString() != m_address.ToStdString() || m_reqPort != m_port ||
           m_reqNode.ToStdString() != m_node.ToStdString();
}

bool TarqClientConnectionMachine::elapsed(int ms) const {
    // The subtraction survives the wrap of the 32-bit tick counter: with a start of 0xFFFFFF00 and
    // a current tick of 0x00000100 the difference is 0x200, or 512 ms. It holds for spans below
    // 2^31 ms, about 24 days.
    return static_cast<int32_t>(platform::TickCount() - m_stateTime) > ms;
}

// For the states whose handlers check elapsed: 1, 2, 4 and 5.
void TarqClientConnectionMachine::enterTimed(State state) {
    m_stateTime = platform::TickCount();
    m_state = state;
}

// Needs the session lock held and gives it up before disconnect, since the transport's parser may
// be waiting for it. The true lets the same run go on in state 0, which connects again at once if
// a target is still set.
bool TarqClientConnectionMachine::close(BaseLock& lock) {
    m_exitRequested = false;
    m_state = kDisconnected;
    lock.Unlock();
    disconnect();
    return true;
}

// ---- the states ----

bool TarqClientConnectionMachine::stateDisconnect(int kind) {
    ThreadTraceScope scope(m_log, "%s::stateDisconnect(%d)", m_traits.className, kind);
    const int code = m_traits.stateCode + kDisconnected;
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, code)) return false;
    // Arriving in state 0 also counts as closed, which covers a close made from this side after a
    // time-out. For kinds without this trait the transport's closed event is what releases the
    // waiter.
    if (m_traits.stateZeroReleasesExit && m_exitWaiting) releaseExitWaiter();
    if (!m_targetSet) return false;
    if (m_reqPort == -1) {
        int port = -1;
        const BaseString address = TarqClientSessionManager().getIpAndPort(
            m_reqServiceName.ToStdString().c_str(), m_reqGroup, m_reqNode.ToStdString().c_str(), &port);
        if (address.ToStdString().empty()) {
            // Asks for the next run after 2000 ms instead of the usual period; the false, unlike
            // the true in Wake, leaves out the immediate run.
            m_thread.Restart(false, 0, kLookupRetryMs);
            return false;
        }
        m_reqAddress = address;
        m_reqPort = port;
        m_reqGroup = -1;
    }
    // From this copy on TargetChanged answers false, until a setter records a different address,
    // port or node.
    m_address = m_reqAddress;
    m_port = m_reqPort;
    m_node = m_reqNode;
    m_text1 = m_reqText1;
    m_text2 = m_reqText2;
    m_timeout = m_reqTimeout;
    m_sessionNum = m_reqSessionNum;
    // Cleared before the transport opens, because the connected event can arrive while connect is
    // still running; clearing it afterwards would lose that event. When it came early, the next
    // pass finds it set and goes straight on to state 3.
    m_connected = false;
    m_kind.OnConnect();
    // The transport's parser holds the transport's lock while it hands a packet to this session,
    // which takes the session lock: opening the transport under the session lock would wait for
    // that parser while it waits for the session.
    lock.Unlock();
    const bool opened = connect();
    if (!TakeLock(lock, code)) {
        // State 0 stays, and its next run opens the transport again: that needs it closed.
        if (opened) disconnect();
        return false;
    }
    // The state stays 0, so the next periodic or woken run tries again.
    if (!opened) return false;
    // Withdrawn meanwhile (ExitTarget, Exit): answered as in this state, so the connection goes.
    if (!m_targetSet) return close(lock);
    enterTimed(kWaitConnect);
    return true;
}

bool TarqClientConnectionMachine::stateWaitConnect(int kind) {
    ThreadTraceScope scope(m_log, "%s::stateWaitConnect(%d)", m_traits.className, kind);
    const int code = m_traits.stateCode + kWaitConnect;
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, code)) return false;
    if (m_connected) {
        m_state = kConnected;
        return true;
    }
    if (TargetChanged()) return close(lock);
    // Time limits are checked only when the thread runs. Without a wake this one is noticed by the
    // first periodic run after 10000 ms, so up to one period of 5000 ms late; the other timed
    // states work the same way.
    if (!elapsed(kConnectTimeoutMs)) return false;
    m_log.Log(kLogDebug, code, "", "connect timeout");
    // The hook runs unlocked because it may call the owner. If the lock cannot be taken again the
    // state stays 1, and the next run reports the time-out once more.
    lock.Unlock();
    m_kind.OnConnectTimeout();
    if (!TakeLock(lock, code)) return false;
    return close(lock);
}

bool TarqClientConnectionMachine::stateWaitDisconnect(int kind) {
    ThreadTraceScope scope(m_log, "%s::stateWaitDisconnect(%d)", m_traits.className, kind);
    const int code = m_traits.stateCode + kWaitDisconnect;
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, code)) return false;
    // The usual way out: the peer closes after LOGOUT and Message clears m_connected. A new target
    // does not wait for that and closes at once.
    if (!m_connected || TargetChanged()) return close(lock);
    if (!elapsed(kLogoutTimeoutMs)) return false;
    m_log.Log(m_traits.logoutTimeoutLevel, code, "", "logout timeout");
    return close(lock);
}

bool TarqClientConnectionMachine::stateConnectStop(int kind) {
    ThreadTraceScope scope(m_log, "%s::stateConnectStop(%d)", m_traits.className, kind);
    const int code = m_traits.stateCode + kConnected;
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, code)) return false;
    m_kind.OnConnectedIdle();
    if (!m_connected) return close(lock);
    // Checked before TargetChanged, so a requested exit still sends LOGOUT, while a mere change of
    // target closes without it.
    if (m_exitRequested) {
        // The state and its timer are set before LOGOUT leaves, so a failed send needs no handling
        // of its own: the time-out of state 2 closes the connection.
        enterTimed(kWaitDisconnect);
        lock.Unlock();
        logout();
        return true;
    }
    if (TargetChanged()) return close(lock);
    if (!m_startRequested) return false;
    // Cleared before START is sent, so that a true left from an earlier start is not taken for the
    // answer to this one. If StartCommand fails, state 3 stays and the next run tries again.
    m_started = false;
    if (!m_kind.StartCommand()) return false;
    enterTimed(kWaitStart);
    return true;
}

bool TarqClientConnectionMachine::stateWaitStart(int kind) {
    ThreadTraceScope scope(m_log, "%s::stateWaitStart(%d)", m_traits.className, kind);
    const int code = m_traits.stateCode + kWaitStart;
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, code)) return false;
    // Looked at before the connection: if that was lost as well, state 6 notices and closes. An
    // exit request is not examined here; it takes effect in state 6 after the answer, or in state
    // 3 after the time-out.
    if (m_started) {
        m_state = kStarted;
        return true;
    }
    if (!m_connected || TargetChanged()) return close(lock);
    if (!elapsed(kStartTimeoutMs)) return false;
    m_log.Log(kLogDebug, code, "", "start timeout");
    // Back in state 3 the same run can send START again, provided it is still asked for.
    m_state = kConnected;
    lock.Unlock();
    m_kind.OnStartTimeout();
    return true;
}

bool TarqClientConnectionMachine::stateWaitStop(int kind) {
    ThreadTraceScope scope(m_log, "%s::stateWaitStop(%d)", m_traits.className, kind);
    const int code = m_traits.stateCode + kWaitStop;
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, code)) return false;
    // The flag is read the other way round than in state 4: it was set on entry, and turning false
    // is the sign that the stop was answered.
    if (!m_started) {
        m_state = kConnected;
        return true;
    }
    if (!m_connected || TargetChanged()) return close(lock);
    if (!elapsed(m_traits.stopTimeoutMs)) return false;
    m_log.Log(kLogDebug, code, "", "stop timeout");
    // Back to state 6, where the reason for the stop is examined afresh; if it still holds, STOP
    // goes out again in the same run.
    m_state = kStarted;
    lock.Unlock();
    m_kind.OnStopTimeout();
    return true;
}

bool TarqClientConnectionMachine::stateStart(int kind) {
    ThreadTraceScope scope(m_log, "%s::stateStart(%d)", m_traits.className, kind);
    const int code = m_traits.stateCode + kStarted;
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, code)) return false;
    if (!m_connected) return close(lock);
    const int sent = m_kind.SendPending(lock, code);
    if (sent < 0) return false;
    // SendPending may have released the lock around its sends, so the connection is checked a
    // second time and the reasons to stop are gathered only after it.
    if (!m_connected) return close(lock);
    // The kind is asked last and only when neither other reason holds, so its hook must not count
    // on being called in each run.
    const bool stopDue = m_exitRequested || TargetChanged() || m_kind.StopRequested();
    if (!m_startRequested || stopDue) {
        // State 5 takes a false m_started as "stopped", so it must be true before the wait begins.
        // STOP is sent after that, so its answer cannot be overwritten here.
        m_started = true;
        enterTimed(kWaitStop);
        lock.Unlock();
        m_kind.StopCommand();
        return true;
    }
    lock.Unlock();
    // KEEP goes out only in a run that sent nothing else, which for an idle started session is
    // about once per 5000 ms period.
    if (sent == 0) m_kind.KeepAlive();
    return false;
}

// ---- reply wait ----

uint64_t TarqClientConnectionMachine::ArmReply(const BaseString& word, const BaseString& interfaceName,
                                               bool anySend) {
    std::lock_guard<std::mutex> guard(m_waitMutex);
    // A superseded wait whose command went out: its reply is now nobody's.
    if (m_waitArmed && !m_waitDone && m_waitSent) expectLateReply(m_waitWord);
    // The first ticket is 1, which leaves 0 free to mean that nobody waits. The new number also
    // tells a WaitReply still blocked on the older ticket that it was superseded, and the notify
    // below wakes it to see that.
    ++m_waitTicket;
    m_waitArmed = true;
    m_waitSent = false;
    m_waitAnySend = anySend;
    m_waitDone = false;
    m_waitOk = false;
    m_waitValue = UtilValue(0, 0, kHandleNull);
    m_waitWord = word;
    m_waitInterface = interfaceName;
    m_waitChanged.notify_all();
    return m_waitTicket;
}

void TarqClientConnectionMachine::MarkSent(const BaseString& word, uint64_t ticket) {
    std::lock_guard<std::mutex> guard(m_waitMutex);
    // The peer can answer between the send and this mark. Example: wait 7 for START is completed
    // before the mark, so CompleteReply stores early ticket 7; MarkSent("START", 7) finds it,
    // clears it and returns. Otherwise START would be listed as a late reply and would swallow the
    // answer to the next START.
    const bool answeredEarly = m_earlyTicket != 0 && m_earlyWord.ToStdString() == word.ToStdString() &&
                               (ticket == kAnyTicket || ticket == m_earlyTicket || m_earlyAnySend);
    if (answeredEarly) {
        m_earlyTicket = 0;
        return;
    }
    // A wait already marked sent takes no second command of the same word; the reply to that one
    // is expected as late.
    const bool forTheWait = m_waitArmed && !m_waitDone && !m_waitSent &&
                            m_waitWord.ToStdString() == word.ToStdString() &&
                            (ticket == kAnyTicket || ticket == m_waitTicket || m_waitAnySend);
    if (forTheWait)
        m_waitSent = true;
    else
        expectLateReply(word);
}

void TarqClientConnectionMachine::expectLateReply(const BaseString& word) {
    // At 128 entries the oldest makes room for the new one.
    if (m_lateReplies.size() >= kMaxLateReplies) m_lateReplies.erase(m_lateReplies.begin());
    m_lateReplies.push_back(word);
}

bool TarqClientConnectionMachine::MatchesReply(TarqMessage& message) {
    UtilValues values = message.GetValues();
    const std::string command = values.GetText("/command");
    std::string word;
    // "OK.START" and "ERROR.START" both give the word "START"; any other command is no reply and
    // matches nothing.
    if (command.rfind("OK.", 0) == 0)
        word = command.substr(3);
    else if (command.rfind("ERROR.", 0) == 0)
        word = command.substr(6);
    else
        return false;
    std::lock_guard<std::mutex> guard(m_waitMutex);
    // Late replies are looked at before the armed wait because the peer answers in order. With one
    // START listed and a new wait for START armed, the first "OK.START" removes the entry and
    // answers false, and the second one matches the wait.
    auto late = std::find_if(m_lateReplies.begin(), m_lateReplies.end(),
                             [&](const BaseString& w) { return w.ToStdString() == word; });
    if (late != m_lateReplies.end()) {
        m_lateReplies.erase(late);
        return false;
    }
    if (!m_waitArmed || m_waitDone || word != m_waitWord.ToStdString()) return false;
    const char* interfaceName = values.GetStringPtr("/interface");
    return !interfaceName || m_waitInterface.ToStdString() == interfaceName;
}

void TarqClientConnectionMachine::CompleteReply(bool ok, const UtilValue& value) {
    std::lock_guard<std::mutex> guard(m_waitMutex);
    if (!m_waitArmed || m_waitDone) return;
    // The reply overtook the mark; the details are kept for MarkSent, as a newer ArmReply may
    // overwrite the wait's fields before it runs.
    if (!m_waitSent) {
        m_earlyTicket = m_waitTicket;
        m_earlyAnySend = m_waitAnySend;
        m_earlyWord = m_waitWord;
    }
    m_waitDone = true;
    m_waitOk = ok;
    m_waitValue = UtilValue(value, kHandleClone);
    m_waitChanged.notify_all();
}

TarqClientConnectionMachine::ReplyOutcome TarqClientConnectionMachine::WaitReply(uint64_t ticket, int timeoutMs,
                                                                                 int code, UtilValue* value) {
    std::unique_lock<std::mutex> guard(m_waitMutex);
    const bool ended = m_waitChanged.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        return m_waitTicket != ticket || m_waitDone;
    });
    // Checked before the outcome, since after a newer ArmReply the flags and the value belong to
    // that wait.
    if (m_waitTicket != ticket) return ReplyOutcome::kSuperseded;
    if (ended) {
        m_waitArmed = false;
        if (!m_waitOk) return ReplyOutcome::kError;
        if (value) *value = UtilValue(m_waitValue, kHandleClone);
        return ReplyOutcome::kOk;
    }
    // Elsewhere the session lock is taken first and m_waitMutex second. Asking for the session
    // lock with m_waitMutex still held would reverse that order and could deadlock with a reply
    // being processed.
    guard.unlock();
    // Disarm under the session lock, so that a reply being matched now either completes the
    // wait first (and is the answer) or finds it disarmed (and goes to the owner).
    BaseLock lock(m_mutex);
    const bool locked = lock.Lock(code);
    guard.lock();
    // Both mutexes were free for a moment, so a newer wait or the reply itself may have come in; a
    // reply that made it still counts as success.
    if (m_waitTicket != ticket) return ReplyOutcome::kSuperseded;
    if (m_waitDone) {
        m_waitArmed = false;
        if (!m_waitOk) return ReplyOutcome::kError;
        if (value) *value = UtilValue(m_waitValue, kHandleClone);
        return ReplyOutcome::kOk;
    }
    m_waitArmed = false;
    // A command not yet sent is not listed here: when it leaves later, MarkSent finds no armed
    // wait and lists it then.
    if (m_waitSent) expectLateReply(m_waitWord);
    (void)locked;
    return ReplyOutcome::kTimeout;
}

// Answers do not carry over to another connection, so entries left here would swallow the first
// replies of the new one. An armed wait is not touched and runs on to its reply or its time-out.
void TarqClientConnectionMachine::forgetLateReplies() {
    std::lock_guard<std::mutex> guard(m_waitMutex);
    m_lateReplies.clear();
    m_earlyTicket = 0;
}
