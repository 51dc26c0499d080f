/*
 * Carries out a client stream session on top of a connection machine. The owner's calls store what
 * is wanted under the connection's mutex and wake the machine, which calls back into the hooks at
 * the end to send START, SET, KEEP and STOP and to take in what the peer sends. Requested values
 * (the m_req members) are kept apart from those in use, which StartCommand copies over when it
 * builds a START. OnReceive closes the loop: OK.START opens the way for DATA to the owner, and
 * StopStream shuts it at once.
 */
#include "framework/client/TarqClientSessionStreamImp.h"

#include <atomic>
#include <cstdint>
#include <string>

#include "framework/base/ThreadTraceScope.h"
#include "framework/base/UtilSystemInfo.h"
#include "framework/client/TarqClientParamLeaves.h"
#include "platform/Clock.h"

namespace {

// These codes go with each attempt to take the lock, and with the timeout log entry of
// SetParameters. Post uses the code of SetParameters, so both public calls that lead to it report
// the same one.
constexpr int kMessageCode = 11;
constexpr int kRecvCode = 12;
constexpr int kStartVideoCode = 21;
constexpr int kStartAudioCode = 22;
constexpr int kStopCode = 23;
constexpr int kSetParametersCode = 24;
constexpr int kStartedStateCode = 32;
constexpr int kLoadControlCode = 41;
// Together these bound the sleeping in SetParameters to 8 * 50 = 400 ms; time spent waiting for
// the lock comes on top.
constexpr int kSendPolls = 8;
constexpr int kSendPollMs = 50;
// The ratio is sent again after this long even when it has not changed.
constexpr uint32_t kRatioRepeatMs = 20000;

// Searching backwards from position 0 can match only at the very start, so "stream.video.jpeg"
// starts with "stream.video" while "x.stream.video" does not.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A deep copy of the tree, or a tree without body for none.
UtilValues CopyOf(const UtilValues* tree) {
    return !tree || tree->IsNull() ? UtilValues(0, 0, kHandleNull) : UtilValues(*tree, kHandleClone);
}

// Each session's own key with the frame-rate governor.
unsigned NextGovernorKey() {
    // One counter serves all sessions in the process: the first gets 1, the next 2. Relaxed order
    // is enough because only the uniqueness of the number matters and no other data is published
    // with it.
    static std::atomic<unsigned> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// The wake numbers 6 to 9 share one number space with the 2, 3 and 5 that the requests below pass
// to Wake directly. Keep them distinct when adding one.
const TarqClientConnectionTraits TarqClientSessionStreamImp::kTraits{
    TarqClientSessionKind::kStream,
    "TarqClientSessionStream",
    "ClientSessionStream.m_thread",
    /*stateCode=*/26,
    /*setClientCode=*/14,
    /*setTargetCode=*/15,
    /*wakeConnected=*/6,
    /*wakeClosed=*/7,
    /*wakeStarted=*/8,
    /*wakeStopped=*/9,
    /*stopTimeoutMs=*/2000,
    /*logoutTimeoutLevel=*/2,
    "logout Send Error",
    /*stateZeroReleasesExit=*/false,
    /*exitClearsStart=*/false,
    /*sendUsesSessionNumber=*/false,
};

// The governor key is drawn here and not in init, so that end() has a valid key even for a body
// whose init never ran. The argument is unused; the transport type goes through init.
TarqClientSessionStreamImp::TarqClientSessionStreamImp(int)
    : TarqClientSessionStream(BaseBodyTag{}), m_connection(kTraits, *this), m_governorKey(NextGovernorKey()) {}

// Also reached for a body whose init failed and for a clone that was never initialised, so end()
// must be able to run without a successful init before it.
TarqClientSessionStreamImp::~TarqClientSessionStreamImp() { end(); }

// Answers null both when memory runs out and when init fails. In the second case the delete runs
// end(), which takes the governor key back out.
TarqClientSessionStream* TarqClientSessionStreamImp::NewInstance(int argument) {
    auto* body = new (std::nothrow) TarqClientSessionStreamImp(argument);
    if (body && !body->init(argument)) {
        delete body;
        return nullptr;
    }
    return body;
}

// The new body draws a governor key of its own but is not registered under it, as only init calls
// AddClient.
TarqClientSessionStream* TarqClientSessionStreamImp::CloneInstance() {
    return new (std::nothrow) TarqClientSessionStreamImp(0);
}

bool TarqClientSessionStreamImp::init(int type) {
    m_clientMessageTime.SetName(BaseString("TarqClientSessionStream.clientMessageTime"));
    UtilSystemInfo().AddClient(m_governorKey);
    return m_connection.Init(type);
}

void TarqClientSessionStreamImp::end() {
    UtilSystemInfo().DeleteClient(m_governorKey);
    m_connection.End();
}

// Keeps the same governor key, which end() removes and init adds again. The requested stream
// values are not reset by either step.
bool TarqClientSessionStreamImp::ReInit(int type) {
    end();
    return init(type);
}

// ---- forwarded to the machine ----

bool TarqClientSessionStreamImp::ThreadCall(int kind) { return m_connection.ThreadCall(kind); }
bool TarqClientSessionStreamImp::Exit() { return m_connection.Exit(); }
int TarqClientSessionStreamImp::Message(TarqMessage& message, int argument) {
    return m_connection.Message(message, argument);
}
// Goes straight to the receive hook, whereas Message passes through the connection machine first.
int TarqClientSessionStreamImp::Recv(TarqMessage& message, int argument) { return OnReceive(message, argument); }
bool TarqClientSessionStreamImp::Send(TarqMessage& message) { return m_connection.Send(message); }
bool TarqClientSessionStreamImp::SetClient(BaseObject* owner, int argument) {
    return m_connection.SetClient(owner, argument);
}
bool TarqClientSessionStreamImp::SetClient(const TarqServiceObject& owner, int argument) {
    return m_connection.SetClient(owner, argument);
}
bool TarqClientSessionStreamImp::SetTarget(const char* target, const char* text1, const char* text2, int timeout,
                                           int sessionNumber) {
    return m_connection.SetTarget(target, text1, text2, timeout, sessionNumber);
}
bool TarqClientSessionStreamImp::SetTargetNode(const char* serviceName, int group, const char* node,
                                               const char* text1, const char* text2, int timeout,
                                               int sessionNumber) {
    return m_connection.SetTargetNode(serviceName, group, node, text1, text2, timeout, sessionNumber);
}
bool TarqClientSessionStreamImp::SetTargetAddress(const char* address, int port, const char* node,
                                                  const char* text1, const char* text2, int timeout,
                                                  int sessionNumber) {
    return m_connection.SetTargetAddress(address, port, node, text1, text2, timeout, sessionNumber);
}
int TarqClientSessionStreamImp::GetSessionNum() { return m_connection.GetSessionNum(); }
bool TarqClientSessionStreamImp::SetTimeout(int ms) { return m_connection.SetTimeout(ms); }
bool TarqClientSessionStreamImp::ExitTarget(int timeoutMs) { return m_connection.ExitTarget(timeoutMs); }
// Set on the transport directly; the session's lock is not taken here.
bool TarqClientSessionStreamImp::SetRequestHeaderData(int flag) {
    return m_connection.Transport().SetRequestHeaderData(flag);
}

// ---- the owner's requests ----

bool TarqClientSessionStreamImp::requestStart(int code, const char* text, const StartRequest& request) {
    // The tree is copied before the lock is taken, so the time for cloning is not spent holding up
    // the connection. The copy also frees the caller to change or destroy its tree after the call.
    UtilValues params = CopyOf(request.params);
    BaseLock lock(m_connection.GetMutex());
    // When the lock is not obtained nothing has been changed yet, so an earlier request stays
    // whole.
    if (!m_connection.TakeLock(lock, code, text)) {
        return false;
    }
    m_reqInterface = BaseString(TextOrEmpty(request.interfaceName));
    m_reqRate = request.rate;
    m_reqId = request.id;
    m_reqReceive = request.receive;
    m_reqSampleRate = request.sampleRate;
    m_reqParameters.Assign(params);
    m_loadControl = request.loadControl;
    // The flag is set under the same lock as the fields it stands for, and the wake comes last, so
    // a half-written request is not announced. A stop request still pending is not cleared here;
    // OnConnectedIdle does that.
    m_connection.m_startRequested = true;
    m_connection.Wake(2);
    return true;
}

bool TarqClientSessionStreamImp::StartVideoStream(const char* interfaceName, int rate, int id,
                                                  const UtilValues& params) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionStream::StartVideoStream(%s,%d,%d)",
                           TextOrEmpty(interfaceName), rate, id);
    // The braces fill StartRequest by position: no receive flag, sample rate 0, then the tree and
    // load control on. Reordering the members of that struct would silently change these calls.
    return requestStart(kStartVideoCode, "StartVideoStream mutex timeout",
                        {interfaceName, rate, id, false, 0, &params, true});
}

bool TarqClientSessionStreamImp::StartVideoStream(const char* interfaceName, int rate, int id) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionStream::StartVideoStream(%s,%d,%d)",
                           TextOrEmpty(interfaceName), rate, id);
    // The null pointer becomes a tree without body in CopyOf, which also replaces the parameters
    // of an earlier request.
    return requestStart(kStartVideoCode, "StartVideoStream mutex timeout",
                        {interfaceName, rate, id, false, 0, nullptr, true});
}

bool TarqClientSessionStreamImp::StartAudioStream(const char* interfaceName, int id, bool receive, int sampleRate,
                                                  const UtilValues& params) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionStream::StartAudioStream(%s,%d,%d)",
                           TextOrEmpty(interfaceName), id, sampleRate);
    // Rate 0 keeps audio away from the frame-rate governor: StartCommand then asks it for no rate,
    // and StopCommand has none to give back.
    return requestStart(kStartAudioCode, "StartAudioStream mutex timeout",
                        {interfaceName, 0, id, receive, sampleRate, &params, false});
}

bool TarqClientSessionStreamImp::StartAudioStream(const char* interfaceName, int id, bool receive, int sampleRate) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionStream::StartAudioStream(%s,%d,%d)",
                           TextOrEmpty(interfaceName), id, sampleRate);
    return requestStart(kStartAudioCode, "StartAudioStream mutex timeout",
                        {interfaceName, 0, id, receive, sampleRate, nullptr, false});
}

bool TarqClientSessionStreamImp::StopStream() {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionStream::StopStream()");
    BaseLock lock(m_connection.GetMutex());
    if (!m_connection.TakeLock(lock, kStopCode, "StopStream mutex timeout")) {
        return false;
    }
    // Withdraws the request, so that a reconnect does not start the stream again.
    m_connection.m_startRequested = false;
    m_stopRequested = true;
    // Cleared right here and not when OK.STOP arrives, so DATA still under way is dropped from
    // this moment. Only the next OK.START sets it again.
    m_receiving = false;
    m_connection.Wake(3);
    return true;
}

bool TarqClientSessionStreamImp::SetParameters(const UtilValues& params) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionStream::SetParameters()");
    // Waiting makes sense only for a started stream. A post that is still pending answers false
    // here, although its values are kept and go out later.
    if (Post(params) != kPostedStarted) return false;
    for (int poll = 0; poll < kSendPolls; ++poll) {
        {
            // The lock lives only in this inner block. Held across the sleep, it would keep
            // SendPending from clearing the mark that is being waited for. A poll that fails to
            // get the lock simply counts as one of the eight.
            BaseLock pollLock(m_connection.GetMutex());
            if (pollLock.Lock(kSetParametersCode) && !m_setPending) return true;
        }
        platform::SleepMilliseconds(kSendPollMs);
    }
    // Giving up does not withdraw the post: the values stay pending and may still be sent after
    // this false.
    m_connection.GetLog().Log(kLogError, kSetParametersCode, "", "SetParameters send timeout");
    return false;
}

bool TarqClientSessionStreamImp::PostParameters(const UtilValues& params) { return Post(params) != kNotPosted; }

// Stores the parameters for the next SET and tells three outcomes apart: lock not taken, stored
// for later, or stored with the machine woken. A new post replaces a waiting one and is not merged
// with it: posting a=1 and then b=2 before anything went out sends only b.
int TarqClientSessionStreamImp::Post(const UtilValues& params) {
    UtilValues copy = CopyOf(&params);
    BaseLock lock(m_connection.GetMutex());
    if (!m_connection.TakeLock(lock, kSetParametersCode, "SetParameters mutex timeout")) return kNotPosted;
    m_setPending = true;
    // Lets SendPending notice a post that arrives while it is sending without the lock.
    ++m_setSerial;
    m_setParameters.Assign(copy);
    // No wake is needed before the stream has started; the pending mark keeps the values until
    // then.
    if (m_connection.m_state != TarqClientConnectionMachine::kStarted) return kPostedPending;
    m_connection.Wake(5);
    return kPostedStarted;
}

bool TarqClientSessionStreamImp::SetLoadControlParameter(bool enable, int value1, int value2, int value3,
                                                         int value4) {
    BaseLock lock(m_connection.GetMutex());
    if (!m_connection.TakeLock(lock, kLoadControlCode, "SetLoadControlParameter mutex timeout")) {
        return false;
    }
    // Holds until the next start request, which sets load control anew: on for video, off for
    // audio.
    m_loadControl = enable;
    m_loadControlValues[0] = value1;
    m_loadControlValues[1] = value2;
    m_loadControlValues[2] = value3;
    m_loadControlValues[3] = value4;
    return true;
}

// ---- commands ----

bool TarqClientSessionStreamImp::setCommand(const UtilValues& params) {
    TarqMessage set = TarqClientConnectionMachine::NewCommand("SET", m_interface);
    UtilValues values = set.GetValues();
    PutParamLeaves(values, params);
    return m_connection.SendCommand(set, 2, "setCommand Send Error");
}

// Builds a DATA message locally, so the owner learns of a failure through the same path as stream
// data. It goes out without the m_receiving test of OnReceive, since no stream needs to be running
// for it.
void TarqClientSessionStreamImp::notifyOwner(const char* error) {
    TarqMessage notice = TarqClientConnectionMachine::NewCommand("DATA", BaseString("stream.video.jpeg"));
    UtilValues values = notice.GetValues();
    values.PutValue("/param/blank", UtilValue(true));
    values.PutValue("/param/error", UtilValue(error));
    m_connection.DeliverToOwner(notice);
}

// ---- the machine's hooks ----

void TarqClientSessionStreamImp::OnConnectedIdle() { m_stopRequested = false; }

// Moves the requested values into use and builds the START from them. Later requests change only
// the m_req members, so STOP and SET keep naming the interface that was really started.
bool TarqClientSessionStreamImp::StartCommand() {
    m_interface = m_reqInterface;
    m_rate = m_reqRate;
    m_id = m_reqId;
    m_receive = m_reqReceive;
    m_sampleRate = m_reqSampleRate;
    // The tree stays requested: every START carries it, the first and those after a reconnect.
    m_parameters.Assign(m_reqParameters);
    // A video stream is real-time unless the tree says "realTime" false.
    bool realTime = StartsWith(m_interface.ToStdString(), "stream.video");
    // The null test must come first, as a start without parameters leaves a tree without body.
    // Audio interfaces skip the lookup and are not real-time whatever the tree says.
    if (realTime && !m_parameters.IsNull() && m_parameters.GetId("/realTime") >= 0) {
        bool readable = true;
        const bool value = m_parameters.GetBool("/realTime", &readable);
        // A readable false gives false || !true, so not real-time. An entry that cannot be read as
        // bool gives !false and leaves the stream real-time.
        realTime = value || !readable;
    }
    m_realTime = realTime;

    TarqMessage start = TarqClientConnectionMachine::NewCommand("START", m_interface);
    UtilValues values = start.GetValues();
    if (m_id != -1) values.PutValue("/param/id", UtilValue(static_cast<long>(m_id)));
    values.PutValue("/param/node", UtilValue(m_connection.m_node));
    if (m_rate != 0) {
        // The peer is sent the rate the governor grants, which need not be the one asked for.
        // StopCommand gives it back under the same key.
        const int granted = UtilSystemInfo().SetRateAndGetRatioClient(m_governorKey, m_rate, 0);
        values.PutValue("/param/rate", UtilValue(static_cast<long>(granted)));
    }
    if (m_sampleRate != 0) values.PutValue("/param/sampleRate", UtilValue(static_cast<long>(m_sampleRate)));
    if (m_receive) values.PutValue("/param/receive", UtilValue(true));
    values.PutValue("/param/timeout", UtilValue(static_cast<long>(m_connection.m_timeout)));
    // The caller's leaves are added after the session's own entries.
    PutParamLeaves(values, m_parameters);
    return m_connection.SendCommand(start, 2, "startCommand Send Error");
}

// Sends the waiting parameters, if there are any. Called with the lock held; answers 0 when
// nothing waits, 1 after a send with the lock held again, and -1 when the lock could not be taken
// back, in which case the caller must not touch shared state.
int TarqClientSessionStreamImp::SendPending(BaseLock& lock, int code) {
    if (!m_setPending) return 0;
    const unsigned serial = m_setSerial;
    UtilValues sending(0, 0, kHandleNull);
    sending.Assign(m_setParameters);
    // Drops only the member's hold; the local handle keeps the tree for sending. A post arriving
    // in the meantime then fills an empty member.
    m_setParameters.Release();
    // Sending without the lock lets owners post, stop or start while the command is on its way.
    lock.Unlock();
    setCommand(sending);
    if (!m_connection.TakeLock(lock, code)) return -1;
    // If serial 4 was sent and a post raised it to 5 meanwhile, the numbers differ and the mark
    // stays set, so the newer values go out in a later round.
    if (m_setSerial == serial) m_setPending = false;
    return 1;
}

// Stays true from StopStream until the machine reports a connection without a stream through
// OnConnectedIdle.
bool TarqClientSessionStreamImp::StopRequested() { return m_stopRequested; }

// Sends one sign of life: a plain KEEP, or with load control a SET of the work ratio when it has
// changed or was last sent too long ago. The shared values are copied under a short lock, so that
// neither measuring nor sending holds it.
void TarqClientSessionStreamImp::KeepAlive() {
    bool loadControl = false;
    bool realTime = false;
    int lastRatio = 0;
    int lastRatioTime = 0;
    {
        BaseLock lock(m_connection.GetMutex());
        if (!m_connection.TakeLock(lock, kStartedStateCode)) {
            return;
        }
        loadControl = m_loadControl;
        realTime = m_realTime;
        lastRatio = m_lastRatio;
        lastRatioTime = m_lastRatioTime;
    }
    if (!loadControl) {
        m_connection.KeepCommand();
        return;
    }
    UtilSystemInfo info;
    const int ratio = info.GetWorkRatio(!realTime);
    bool due = ratio != lastRatio;
    int repeatTime = lastRatioTime;
    if (!due) {
        const int now = info.GetTickTime();
        // Subtracting as unsigned keeps the interval right when the tick counter wraps: from
        // 2147483000 to -2147483000 gives 1296, not a huge negative number. Exactly 20000 is not
        // yet due, 20001 is.
        due = static_cast<uint32_t>(now) - static_cast<uint32_t>(lastRatioTime) > kRatioRepeatMs;
        if (due) repeatTime = now;
    }
    if (!due) {
        m_connection.KeepCommand();
        return;
    }
    {
        BaseLock lock(m_connection.GetMutex());
        if (!m_connection.TakeLock(lock, kStartedStateCode)) {
            return;
        }
        // Written under a second, separate lock, because the first was given up before the ratio
        // was measured.
        m_lastRatio = ratio;
        m_lastRatioTime = repeatTime;
    }
    UtilValues ratioTree(0, 0, kHandleNewValue);
    // setCommand places the leaf below "/param", so the peer sees "/param/ratio".
    ratioTree.PutValue("/ratio", UtilValue(static_cast<long>(ratio)));
    setCommand(ratioTree);
    m_connection.GetLog().LogValue(kLogDebug, 0, "", "SET ratio", ratio);
}

bool TarqClientSessionStreamImp::StopCommand() {
    TarqMessage stop = TarqClientConnectionMachine::NewCommand("STOP", m_interface);
    // Returns the granted frame rate before STOP is sent, so that it is free even if sending
    // fails. The test uses the rate in use, not one requested since.
    if (m_rate != 0) UtilSystemInfo().SetRateAndGetRatioClient(m_governorKey, 0, 0);
    return m_connection.SendCommand(stop, 3, "stopCommand Send Error");
}

void TarqClientSessionStreamImp::OnConnectTimeout() { notifyOwner("SERVICE NOT FOUND"); }

void TarqClientSessionStreamImp::OnStartTimeout() { notifyOwner("START ERROR"); }

void TarqClientSessionStreamImp::OnStopTimeout() { m_connection.Transport().ResetBuffer(); }

// Handles what the peer sends: DATA for the owner, and the answers to START and STOP that move the
// machine on. Other commands are ignored without a reply. 0 is answered only when the lock was not
// taken.
int TarqClientSessionStreamImp::OnReceive(TarqMessage& message, int) {
    BaseLock lock(m_connection.GetMutex());
    if (!m_connection.TakeLock(lock, kRecvCode, "Recv mutex timeout")) {
        return 0;
    }
    const char* text = message.GetValues().GetStringPtr("/command");
    // A message without a command becomes an empty text here, which matches none of the branches;
    // building the string from null would be undefined.
    const std::string command = TextOrEmpty(text);
    if (command == "DATA") {
        // Data that arrives before OK.START or after StopStream is dropped here.
        if (!m_receiving) return TarqMessage::RET_NO_REPLY;
        m_clientMessageTime.In();
        m_connection.DeliverToOwner(message, lock);
        m_clientMessageTime.Out();
    } else if (command == "OK.START") {
        m_connection.m_started = true;
        // Set together with m_started under the lock, before the wake, so the woken machine finds
        // both in place.
        m_receiving = true;
        m_connection.Wake(kTraits.wakeStarted);
    } else if (command == "OK.STOP") {
        m_connection.m_started = false;
        m_connection.Wake(kTraits.wakeStopped);
    }
    return TarqMessage::RET_NO_REPLY;
}

int TarqClientSessionStreamImp::OnMessage(TarqMessage& message, int) {
    BaseLock lock(m_connection.GetMutex());
    if (!m_connection.TakeLock(lock, kMessageCode, "Message mutex timeout")) {
        return 0;
    }
    // The command may be null and is tested before use. Unlike OnReceive, the gate here is
    // m_started and not m_receiving, so StopStream alone does not close this path; OK.STOP does.
    const char* command = message.GetValues().GetStringPtr("/command");
    // Delivered with the session lock held, as the connection's own messages are.
    if (command && std::string(command) == "DATA" && m_connection.m_started) m_connection.DeliverToOwner(message);
    return TarqMessage::RET_NO_REPLY;
}
