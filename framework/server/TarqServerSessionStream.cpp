/*
 * Serves one client's stream: Recv takes the client's commands and binds the session to a service
 * object, and that object pushes its messages back through Send, which passes or drops each frame
 * by the pacing. Both work on m_start, m_realTime, m_pacing and m_serviceObject, so they take
 * m_mutex first, and they release it before the object's Recv or the transport's Send. SetSocket
 * has to come before a START, because the number it stores is the one the object learns in
 * AddSession. The session's governor key is registered on construction and removed on destruction.
 */
#include "framework/server/TarqServerSessionStream.h"

#include <atomic>
#include <cstring>

#include "framework/base/BaseLock.h"
#include "framework/base/ThreadTraceScope.h"
#include "framework/base/UtilSystemInfo.h"
#include "framework/server/TarqServiceObjectManager.h"
#include "platform/Clock.h"

namespace {

// These codes are handed to BaseLock with the logger, so that a lock time-out can be told apart by
// the place where it happened. Send and SendToTransport share one code.
constexpr int kExitCode = 9;
constexpr int kMessageCode = 10;
constexpr int kSetSocketCode = 11;
constexpr int kRecvCode = 12;
constexpr int kSendCode = 13;
constexpr int kTimeoutCode = 14;
constexpr int kStartedCode = 15;

// A null text is no match, so a request without "/interface" is treated as not being video. Just
// the length of the prefix is compared: "stream.video.jpeg" begins with "stream.video".
bool BeginsWith(const char* text, const char* prefix) {
    return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Each session's own key with the frame-rate governor.
unsigned NextGovernorKey() {
    // Relaxed order is enough, because the counter has to give distinct numbers and publishes no
    // other data between threads.
    static std::atomic<unsigned> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

TarqServerSessionStream::TarqServerSessionStream(int argument)
    : TarqServerSession(BaseBodyTag{}), m_governorKey(NextGovernorKey()) {
    init(argument);
}

TarqServerSessionStream::~TarqServerSessionStream() { end(); }

// The argument is ignored. AddServer here is paired with DeleteServer in end, both under the same
// key.
bool TarqServerSessionStream::init(int) {
    m_log.SetName("TarqServerSessionStream");
    m_sendInCounter.SetName("TarqServerSessionStream.sendInCounter");
    m_sendOutCounter.SetName("TarqServerSessionStream.sendOutCounter");
    UtilSystemInfo().AddServer(m_governorKey);
    return true;
}

bool TarqServerSessionStream::end() { return UtilSystemInfo().DeleteServer(m_governorKey); }

// Removes the key before adding it again, so the governor does not get a second AddServer for it.
// Binding, started state and pacing are left as they are.
bool TarqServerSessionStream::ReInit(int argument) {
    end();
    return init(argument);
}

uint32_t TarqServerSessionStream::TickCount() { return platform::TickCount(); }

// Answers null when the memory for the session cannot be had.
TarqServerSession* TarqServerSessionStream::NewInstance(int argument) {
    return new (std::nothrow) TarqServerSessionStream(argument);
}

// The clone is a fresh session with its own governor key; binding, rate and socket are not carried
// over.
TarqServerSession* TarqServerSessionStream::CloneInstance() {
    return new (std::nothrow) TarqServerSessionStream(0);
}

bool TarqServerSessionStream::ThreadCall(int kind) {
    if (kind == 0) {
        BaseLock lock(m_mutex);
        if (!lock.Lock(kTimeoutCode, m_log, "TarqServerSessionStream::timeout")) return false;
        // The notice goes out under the lock, and also when the session is already stopped. The
        // binding is kept, so a later "KEEP" can start the stream again.
        SendStopToService(m_serviceObject);
        m_start = false;
        return true;
    }
    if (kind == 1) {
        BaseLock lock(m_mutex);
        if (!lock.Lock(kStartedCode, m_log, "TarqServerSessionStream::ThreadCall")) return false;
        return m_start;
    }
    return false;
}

bool TarqServerSessionStream::Exit() {
    ThreadTraceScope scope(m_log, "TarqServerSessionStream::Exit()");
    BaseLock lock(m_mutex);
    if (!lock.Lock(kExitCode, m_log, "TarqServerSessionStream::Exit")) return false;
    m_start = false;
    // A second handle on the same object is taken before the member is released, so that
    // DeleteSession can still be called after the lock is gone. A Send coming from the object
    // meanwhile finds the lock free and m_start false.
    TarqServiceObject object(m_serviceObject, kHandleReference);
    m_serviceObject.Release();
    lock.Unlock();
    if (!object.IsNull()) object.DeleteSession(m_sessionNum);
    m_transport.Release();
    return true;
}

int TarqServerSessionStream::Message(TarqMessage&) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kMessageCode, m_log, "TarqServerSessionStream::Message")) return -1;
    return TarqMessage::RET_NO_REPLY;
}

bool TarqServerSessionStream::SetSocket(int sessionNumber, const TarqTransportSocket& transport) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kSetSocketCode, m_log, "TarqServerSessionStream::SetSocket")) return false;
    // The number identifies this session in AddSession, DeleteSession and the "START" and "STOP"
    // notices. It is -1 until it is set here.
    m_sessionNum = sessionNumber;
    m_transport.Set(transport);
    return true;
}

// Called by Recv with the lock held. The rate in the notice is the one the pacing now uses, which
// may be the governor's and not the client's; an unpaced stream reports -1.
void TarqServerSessionStream::SendStartToService() {
    if (m_serviceObject.IsNull()) return;
    TarqMessage notice(0, 0, kHandleReference);
    UtilValues values = notice.GetValues();
    values.PutValue("/header/session", UtilValue(static_cast<long>(m_sessionNum)));
    values.PutValue("/command", UtilValue("START"));
    values.PutValue("/param/rate", UtilValue(static_cast<long>(m_pacing.Rate())));
    m_serviceObject.Message(notice, 0);
}

// Takes the object as a parameter so that Recv can pass its own handle after unlocking, when the
// member may already be changing.
void TarqServerSessionStream::SendStopToService(TarqServiceObject& object) {
    if (object.IsNull()) return;
    TarqMessage notice(0, 0, kHandleReference);
    UtilValues values = notice.GetValues();
    values.PutValue("/header/session", UtilValue(static_cast<long>(m_sessionNum)));
    values.PutValue("/command", UtilValue("STOP"));
    object.Message(notice, 0);
}

bool TarqServerSessionStream::BindObject(TarqServiceObject& object, const char* interfaceName) {
    // The old object has to be told before Assign, which overwrites the handle through which it is
    // reached.
    if (!m_serviceObject.IsNull()) m_serviceObject.DeleteSession(m_sessionNum);
    m_serviceObject.Assign(object);
    TarqServerSession self = GetHandle();
    // The form with the kind is tried just when the object refuses the interface name.
    return m_serviceObject.AddSession(m_sessionNum, self, interfaceName) ||
           m_serviceObject.AddSession(m_sessionNum, self, kKind);
}

// An id takes precedence: once "/param/id" is present the node is not looked at, even if no object
// has that id. After a successful binding one of m_serviceObjectId and m_node describes it and the
// other is reset, so a later START compares against the right one.
bool TarqServerSessionStream::Bind(UtilValues& values) {
    const char* interfaceName = values.GetStringPtr("/interface");
    TarqServiceObjectManager manager;
    bool found = true;
    const int id = values.GetLong("/param/id", &found);
    if (found) {
        // A repeated START for the same id keeps the binding without a second AddSession; Recv
        // still passes the request on to the object.
        if (id == m_serviceObjectId) return true;
        TarqServiceObject object = manager.GetServiceObject(id);
        if (object.IsNull() || !BindObject(object, interfaceName)) return false;
        m_serviceObjectId = id;
        m_node.clear();
        return true;
    }
    const char* node = values.GetStringPtr("/param/node");
    if (!node) return false;
    // m_node is empty while the session is unbound or bound by id, so an empty name must not count
    // as a match.
    if (!m_node.empty() && m_node == node) return true;
    int ignoredId = -1;
    TarqServiceObject object = manager.GetServiceObject(node, interfaceName, &ignoredId);
    if (object.IsNull() || !BindObject(object, interfaceName)) return false;
    m_serviceObjectId = -1;
    m_node = node;
    return true;
}

// Needs m_realTime to be up to date, since its inverse goes to the governor. If 30 is requested
// and 15 granted, "/param/rate" becomes 15 before the request is passed on, so the object and the
// client see the rate that the pacing really uses.
void TarqServerSessionStream::SetRate(UtilValues& values) {
    const int requested = values.GetLong("/param/rate");
    const int granted = UtilSystemInfo().SetRateAndGetRatioServer(m_governorKey, requested, !m_realTime);
    if (granted != requested) values.SetValue("/param/rate", UtilValue(static_cast<long>(granted)));
    m_pacing.SetRate(granted);
}

int TarqServerSessionStream::Recv(TarqMessage& message) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kRecvCode, m_log, "TarqServerSessionStream::Recv")) return TarqMessage::RET_ERROR;
    if (message.GetType() == TarqMessage::TYPE_EVENT) {
        if (message.GetCode() == TarqTransportSocket::EVENT_CLOSED) {
            // Clearing m_start under the lock makes Send drop what the object still pushes, before
            // the notice reaches the object. The binding stays until Exit or a rebinding.
            m_start = false;
            TarqServiceObject object(m_serviceObject, kHandleReference);
            lock.Unlock();
            SendStopToService(object);
            m_transport.Release();
        }
        return TarqMessage::RET_NO_REPLY;
    }
    UtilValues values = message.GetValues();
    const std::string command = values.GetText("/command");
    const char* interfaceName = values.GetStringPtr("/interface");
    ThreadTraceScope scope(m_log, "TarqServerSessionStream::Recv(%s)", command.c_str());
    bool stop = false;
    if (command == "START") {
        if (!Bind(values)) {
            // The request doubles as the reply, so the error is written over its command. The
            // started state is not touched by a failed START.
            values.PutValue("/command", UtilValue("ERROR.START"));
            return TarqMessage::RET_ERROR;
        }
        m_start = true;
        bool found = true;
        const bool realTime = values.GetBool("/param/realTime", &found);
        // Real time is the default when the request does not say. It is settled before SetRate,
        // which reads it.
        m_realTime = found ? realTime : true;
        if (BeginsWith(interfaceName, "stream.video")) {
            m_log.Debug(kRecvCode, "TarqServerSessionStream::Recv", "start command");
            // A START without a rate turns pacing off, so a rate left from an earlier START no
            // longer applies.
            if (values.GetId("/param/rate") < 0) {
                m_pacing.SetRate(TarqStreamPacing::kNoPacing);
            } else {
                SetRate(values);
                m_log.Debug(kRecvCode, "TarqServerSessionStream::Recv", "start Period=", m_pacing.PeriodMs());
            }
        }
    } else if (command == "KEEP") {
        // A "KEEP" during a running stream has no effect, so it can be repeated freely. It does
        // not reach the object's Recv; the notice takes its place.
        if (!m_start) {
            SendStartToService();
            m_start = true;
        }
        return TarqMessage::RET_NO_REPLY;
    } else if (command == "STOP") {
        m_start = false;
        UtilSystemInfo().SetRateAndGetRatioServer(m_governorKey, 0, !m_realTime);
        // The type is changed further down, after the object's Recv, so that the object is handed
        // the request with its own type.
        stop = true;
    } else if (command == "SET" && BeginsWith(interfaceName, "stream.video")) {
        // Rate and ratio may come in one request. The rate is applied first, then the ratio, and
        // the request ends here without reaching the object.
        if (values.GetId("/param/rate") >= 0) {
            SetRate(values);
            m_log.Debug(kRecvCode, "TarqServerSessionStream::Recv", "set rate Period=", m_pacing.PeriodMs());
        }
        bool found = true;
        const int ratio = values.GetLong("/param/ratio", &found);
        if (found) {
            m_log.Debug(kRecvCode, "TarqServerSessionStream::Recv", "set ratio in");
            if (m_pacing.SetRatio(ratio)) {
                if (m_pacing.Rate() > 0) {
                    m_log.Debug(kRecvCode, "TarqServerSessionStream::Recv", "set ratio 1", ratio);
                    m_log.Debug(kRecvCode, "TarqServerSessionStream::Recv", "set ratio 2",
                                m_pacing.PeriodMs());
                } else if (m_pacing.Rate() < 0) {
                    m_log.Debug(kRecvCode, "TarqServerSessionStream::Recv", "set ratio 3", ratio);
                }
                m_log.Debug(kRecvCode, "TarqServerSessionStream::Recv", "set ratio =", ratio);
            }
            return TarqMessage::RET_NO_REPLY;
        }
    }
    // The local handle keeps the object reachable if another thread rebinds or exits after the
    // unlock. Recv runs without the lock because the object may push frames to Send while it
    // serves the request.
    TarqServiceObject object(m_serviceObject, kHandleReference);
    lock.Unlock();
    const int result = object.Recv(message, 0);
    if (stop) message.SetType(TarqMessage::TYPE_STREAM_STOP);
    return result;
}

// Called with the lock released, since a slow transport would otherwise block Recv and the other
// methods. The lock is taken again just to record the result, from which the pacing decides on
// dropping after a failure. If it cannot be had, the result goes unrecorded but is still returned.
bool TarqServerSessionStream::SendToTransport(TarqMessage& message) {
    const bool sent = m_transport.Send(message);
    BaseLock lock(m_mutex);
    if (lock.Lock(kSendCode)) m_pacing.SetSendResult(sent);
    return sent;
}

bool TarqServerSessionStream::Send(TarqMessage& message) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kSendCode, m_log, "TarqServerSessionStream::Send")) return false;
    // Answering true makes the object treat the frame as delivered, so a stopped session does not
    // look like a failed one.
    if (!m_start) return true;
    // Messages other than frames are not paced or counted, but their send result is recorded for
    // the pacing like that of a frame.
    if (message.GetType() != TarqMessage::TYPE_FRAME_DATA) {
        lock.Unlock();
        return SendToTransport(message);
    }
    m_sendInCounter.In();
    const uint32_t now = TickCount();
    // A tick count of 0 counts as no clock reading, so such a frame is sent as unpaced if the
    // decision lets it through.
    const bool paced = now != 0 && m_pacing.Rate() != TarqStreamPacing::kNoPacing;
    if (paced) UtilSystemInfo().GetWorkRatio(true);
    switch (m_pacing.Decide(now, m_realTime)) {
        case TarqStreamPacing::Decision::kDrop:
            m_log.Debug(kSendCode, "TarqServerSessionStream::Send", "don't send",
                        static_cast<int>(m_pacing.Integral()));
            return true;
        case TarqStreamPacing::Decision::kDropAfterFailure:
            m_log.Debug(kSendCode, "TarqServerSessionStream::Send", "don't send for buffer full");
            return false;
        case TarqStreamPacing::Decision::kSend:
            break;
    }
    // Counted before the transport is asked, so frames it refuses are included; the difference
    // from m_sendInCounter is what the pacing dropped.
    m_sendOutCounter.In();
    lock.Unlock();
    // An unpaced frame skips the second locking, and its result is not recorded.
    if (!paced) return m_transport.Send(message);
    return SendToTransport(message);
}
