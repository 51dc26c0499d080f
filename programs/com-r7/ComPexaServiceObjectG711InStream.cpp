/*
 * Carries a client's voice to a unit's device and keeps the audio input reserved and connected for
 * it. Recv changes the talker and the wanted state on START and STOP, while the periodic Supervise
 * step turns that state into reserve, connect and disconnect requests to the connection owner.
 * DATA goes through Forward, which sends the block to the device and picks the loopback object
 * that Recv feeds afterwards. The talker, the restart flag and the input's state are read and
 * changed under the object's lock, so the parser threads and the supervision see them
 * consistently.
 */
#include "programs/com-r7/ComPexaServiceObjectG711InStream.h"

#include <climits>
#include <cstdlib>
#include <new>
#include <vector>

#include "framework/base/BaseLock.h"
#include "framework/server/TarqServiceObjectManager.h"
#include "platform/Clock.h"
#include "programs/com/ComPexaClientWndWin.h"
#include "programs/com/ComPexaNodeName.h"

namespace {

constexpr const char* kClass = "ComPexaServiceObjectG711InStream";
constexpr const char* kLoopbackInterface = "stream.audio.g711.out";
constexpr int kMapCode = 0;
constexpr int kBelowNormal = -1;
constexpr int kLivePoint = 1;
constexpr int kTimeMode = 1;
constexpr int kInputIndex = 0;

// A stamp text as an unsigned 32-bit number: the leading decimal digits, clamped.
uint32_t Stamp(const char* text) {
    if (text == nullptr) return 0;
    // Parsing in 64 bits lets a value too large for the result be seen and clamped: "4294967296"
    // gives 4294967295 instead of wrapping to 0. Parsing stops at the first character that is no
    // digit, and text without leading digits gives 0.
    const unsigned long long value = std::strtoull(text, nullptr, 10);
    return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

}  // namespace

ComPexaServiceObjectG711InStream::ComPexaServiceObjectG711InStream(int nodeId)
    : TarqServiceObjectImp(kClass, nodeId) {
    const uint32_t now = platform::TickCount();
    // Starting both throttles at the making keeps a refusal during start-up from being logged at
    // once.
    m_reserveErrorNotice.Hold(now);
    m_unauthorizedNotice.Hold(now);
}

// The threads call back into this object, so they are ended here, while its members still exist.
// During destruction the call reaches this class's own EndThreads.
ComPexaServiceObjectG711InStream::~ComPexaServiceObjectG711InStream() { EndThreads(); }

void ComPexaServiceObjectG711InStream::EndThreads() {
    m_reserveThread.Exit();
    EndThread();
}

TarqServiceObject* ComPexaServiceObjectG711InStream::NewInstance(int nodeId) {
    return new (std::nothrow) ComPexaServiceObjectG711InStream(nodeId);
}

void ComPexaServiceObjectG711InStream::SetUp() {
    m_thread.SetOwner(this, kClass);
    m_thread.SetPriority(kBelowNormal);
    // Read before the supervision starts: it reads them without the object's lock held here.
    ReadActiveNode();
    m_noticeIntervalMs = TarqNoticeThrottle::ErrorNotifyIntervalMs();
    m_reserveThread.SetOwner(this, kClass);
    m_reserveThread.SetPriority(kBelowNormal);
    // The kind given here is the one ThreadCall compares with; under another kind the thread would
    // take the lock and do nothing.
    m_reserveThread.Start(kReserveKind, true, kReservePeriodMs, kReservePeriodMs);
}

void ComPexaServiceObjectG711InStream::ReadNode(UtilValues& active) { ReadUnitAndChannel(active); }

std::string ComPexaServiceObjectG711InStream::ChannelNode(int channel) const {
    return ChannelNodeName(m_serviceName, m_unitId, channel);
}

bool ComPexaServiceObjectG711InStream::DeleteSession(int sessionNumber) {
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, "DeleteSession")) return false;
    // The base removes the session first, and the talker is cleared only if that succeeded. A
    // failed removal therefore leaves a talking session in charge of the input.
    if (!TarqServiceObjectImp::DeleteSession(sessionNumber)) return false;
    // The supervision ends the talker's connection.
    if (sessionNumber == m_talker) m_talker = 0;
    return true;
}

int ComPexaServiceObjectG711InStream::Message(TarqMessage& message, int) {
    std::vector<TarqServerSession> sessions;
    {
        BaseLock lock(m_mutex);
        if (!TakeLock(lock, "Message")) return 0;
        // The device session's notice of bytes read back carries no command: as a packet it
        // would read as a command without interface.
        const char* command = message.GetValues().GetStringPtr("/command");
        if (message.GetType() != TarqMessage::TYPE_DEVICE || command == nullptr || *command == '\0') return 1;
        // The sessions are copied under the lock and served after it is let go, so sending does
        // not hold up Recv or the supervision.
        sessions = BoundSessions();
    }
    SendTo(sessions, message);
    return 1;
}

int ComPexaServiceObjectG711InStream::Recv(TarqMessage& message, int) {
    const auto owner = ComPexaClientWndWin::Current();
    if (!owner) return 0;
    UtilValues request = message.GetValues();
    const int session = request.GetLong("/header/session");
    const std::string command = request.GetText("/command");
    // Starts as a null handle and is filled by Forward under the lock. It outlives the locked
    // scope so that the block can be handed over below.
    TarqServiceObject loopback(0, 0, kHandleNull);
    {
        BaseLock lock(m_mutex);
        if (!TakeLock(lock, "Recv")) return 0;
        if (command == "DATA") {
            // A block from another session is dropped, yet it still ends in RET_NO_REPLY like the
            // talker's own.
            if (session == m_talker) Forward(message, loopback);
        } else {
            UtilValues reply(0, 0, kHandleNewValue);
            reply.PutValue("/interface", UtilValue(kInterface));
            const int state = owner->GetG711InStatus(m_unitId, kInputIndex);
            if (command == "START") {
                m_log.Debug(session, kClass, "START");
                // While the connection is up even the talker's own START is refused. Before that,
                // the talker may repeat START, but another session may not take its place.
                if (state == ComPexaReservation::kInUse || (m_talker != 0 && m_talker != session)) {
                    reply.PutValue("/command", UtilValue("ERROR.START"));
                } else if (state != ComPexaReservation::kInitial) {
                    // A release under way ends first (the session takes its disconnect in state
                    // 13 only); the supervision asks for the input again once it has.
                    if (state == ComPexaReservation::kReleaseInUse) {
                        m_startAfterRelease = true;
                    } else {
                        // This state is the request itself: the next supervision step finds it and
                        // calls ReserveG711In.
                        owner->SetG711InStatus(m_unitId, kInputIndex, ComPexaReservation::kNotReserved);
                    }
                    m_talker = session;
                    reply.PutValue("/command", UtilValue("OK.START"));
                }
            } else if (command == "STOP") {
                m_log.Debug(session, kClass, "STOP");
                if (session == m_talker) {
                    m_talker = 0;
                    // A STOP before the connection is up only clears the talker; if the connection
                    // still comes up, Supervise ends it. A STOP from a session that is not the
                    // talker changes nothing but is answered "OK.STOP" too.
                    if (state == ComPexaReservation::kInUse) ReleaseInput(*owner);
                }
                reply.PutValue("/command", UtilValue("OK.STOP"));
            } else if (command == "SET") {
                reply.PutValue("/command", UtilValue("ERROR.SET"));
            }
            SetReply(message, reply, command);
            return TarqMessage::RET_OK;
        }
    }
    // The loopback object takes its own lock in Message, so calling it here keeps the two locks
    // from nesting.
    if (!loopback.IsNull()) loopback.Message(message, 0);
    return TarqMessage::RET_NO_REPLY;
}

void ComPexaServiceObjectG711InStream::Forward(TarqMessage& message, TarqServiceObject& loopback) {
    const auto owner = ComPexaClientWndWin::Current();
    BaseMemoryBlock block = message.GetData();
    // Only a whole block on a live connection passes: 511 bytes, or 512 bytes while the input is
    // merely reserved, reach neither the device nor the loopback.
    if (!owner || owner->GetG711InStatus(m_unitId, kInputIndex) != ComPexaReservation::kInUse ||
        !block.IsValid() || block.GetSize() != kBlockSize || block.GetData() == nullptr) {
        return;
    }
    UtilValues values = message.GetValues();
    const uint32_t stamp = Stamp(values.GetStringPtr("/param/stamp"));
    int id = -1;
    TarqServiceObject found =
        TarqServiceObjectManager().GetServiceObject(ChannelNode(kLoopbackChannel).c_str(), kLoopbackInterface, &id);
    if (!found.IsNull()) {
        // The loopback time follows the stamps, not the arrival. Stamps 1000 and 1512 are 512
        // samples apart, 64 ms at 8000 samples a second, so a second block arriving after 30 ms is
        // still marked 64 ms after the first.
        values.PutValue("/param/time", UtilValue(m_loopbackClock.Next(stamp, BaseTime()).GetString(kTimeMode)));
        values.PutValue("/interface", UtilValue(kLoopbackInterface));
        // The loopback stream ignores messages of other types, so without this change the block
        // would be dropped there.
        message.SetType(TarqMessage::TYPE_DEVICE);
        loopback.Assign(found);
    }
    // The device gets the client's numeric stamp; the time reckoned above is for the loopback
    // only.
    owner->SendG711In(m_unitId, m_channelId, stamp, block.GetData());
}

void ComPexaServiceObjectG711InStream::ReleaseInput(ComPexaClientWndWin& owner) {
    // The state must be set before the disconnect is asked for, because the session takes a
    // disconnect only in this state.
    owner.SetG711InStatus(m_unitId, kInputIndex, ComPexaReservation::kReleaseInUse);
    owner.DisconnectG711In(m_unitId, kInputIndex);
}

bool ComPexaServiceObjectG711InStream::ThreadCall(int kind) {
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, "ThreadCall")) return false;
    if (kind == kReserveKind) Supervise();
    return true;
}

void ComPexaServiceObjectG711InStream::Supervise() {
    const auto owner = ComPexaClientWndWin::Current();
    if (!owner) return;
    // The local copy follows each change made below, so the switch at the end acts on the new
    // state within the same step.
    int state = owner->GetG711InStatus(m_unitId, kInputIndex);
    bool bound = false;
    {
        base_container::ScopedLock map(m_sessionMap.GetContainerMutex(), kMapCode);
        bound = map.Locked() && !m_sessionMap.Entries().empty();
    }
    // A connection that no talker holds (it stopped before the connection was up, or unbound)
    // ends too: else no START could get it again.
    if (state == ComPexaReservation::kInUse && (!bound || m_talker == 0)) {
        ReleaseInput(*owner);
        state = ComPexaReservation::kReleaseInUse;
    } else if (!bound && state != ComPexaReservation::kInitial) {
        owner->SetG711InStatus(m_unitId, kInputIndex, ComPexaReservation::kReleased);
        state = ComPexaReservation::kReleased;
    }
    // A START during the release waits here. While the state is 13 the flag stays set; once it is
    // 15 the flag is cleared, the state becomes 2 and the switch below asks for the reservation in
    // this same step. If the talker or the last session has gone meanwhile, the wish is simply
    // forgotten.
    if (m_startAfterRelease && state != ComPexaReservation::kReleaseInUse) {
        m_startAfterRelease = false;
        if (bound && m_talker != 0 && state == ComPexaReservation::kReleased) {
            owner->SetG711InStatus(m_unitId, kInputIndex, ComPexaReservation::kNotReserved);
            state = ComPexaReservation::kNotReserved;
        }
    }
    // An idle or releasing input has no talker, unless a restart is waiting: clearing it then
    // would lose the session that was just answered "OK.START". This has to follow the block
    // above, which settles the flag and may move the state on.
    if (!m_startAfterRelease &&
        (state == ComPexaReservation::kInitial || state >= ComPexaReservation::kReleaseInUse))
        m_talker = 0;
    switch (state) {
        case ComPexaReservation::kUnauthorized:
            // Going back to this state makes the next step reserve again, so a refusal is retried
            // for as long as a session stays bound.
            owner->SetG711InStatus(m_unitId, kInputIndex, ComPexaReservation::kNotReserved);
            ReservationNotice(m_unauthorizedNotice, "g711InUnauthorized", "G711InUnauthorized");
            break;
        case ComPexaReservation::kNotReserved:
            owner->ReserveG711In(m_unitId, kInputIndex);
            break;
        case ComPexaReservation::kRefused:
        case ComPexaReservation::kConnectFailed:
            owner->SetG711InStatus(m_unitId, kInputIndex, ComPexaReservation::kNotReserved);
            // A refused reservation and a failed connection share one throttle, so either can
            // silence the other for an interval; the unauthorized notice has its own.
            ReservationNotice(m_reserveErrorNotice, "g711InReserveError", "G711InReserveError");
            break;
        case ComPexaReservation::kReserved:
            owner->ConnectG711In(m_unitId, kInputIndex);
            break;
        default:
            break;
    }
}

void ComPexaServiceObjectG711InStream::ReservationNotice(TarqNoticeThrottle& notice, const char* name,
                                                         const char* word) {
    if (!notice.Pass(platform::TickCount(), m_noticeIntervalMs)) return;
    m_log.LogValue2(kLogWarn, 0, (std::string("/string/service/com/") + name).c_str(), word, 0,
                    ChannelNode(m_channelId).c_str(), kLivePoint);
}
