/*
 * Relays a unit's device audio to the bound sessions and watches that it keeps coming. START, STOP
 * and unbinding change a rate per session; resetStream takes the highest, asks the connection
 * owner for the stream and runs the watch thread at that rate. Message counts the device's frames
 * and Watch compares the count at each tick, so a long silence is reported and the stream asked
 * for anew. The object's lock guards the counters and the current rate, while the rate map has a
 * lock of its own.
 */
#include "programs/com-r7/ComPexaServiceObjectG711Stream.h"

#include <new>
#include <vector>

#include "framework/base/BaseLock.h"
#include "framework/server/TarqReplyCommand.h"
#include "programs/com/ComPexaClientWndWin.h"
#include "programs/com/ComPexaNodeName.h"

namespace {

constexpr const char* kClass = "ComPexaServiceObjectG711Stream";
constexpr int kMapCode = 0;
constexpr int kBelowNormal = -1;
constexpr int kLivePoint = 1;
constexpr int kMsPerSecond = 1000;
constexpr uint32_t kLeastTimeout = 5;
constexpr uint32_t kMostTimeout = 30;

}  // namespace

ComPexaServiceObjectG711Stream::ComPexaServiceObjectG711Stream(int nodeId)
    : ComPexaServiceObjectG711Stream(kClass, nodeId) {}

// Lets a derived class pass its own name, which then also names its thread and its debug lines.
ComPexaServiceObjectG711Stream::ComPexaServiceObjectG711Stream(const char* className, int nodeId)
    : TarqServiceObjectImp(className, nodeId, kLogError, "::") {}

ComPexaServiceObjectG711Stream::~ComPexaServiceObjectG711Stream() { EndThread(); }

TarqServiceObject* ComPexaServiceObjectG711Stream::NewInstance(int nodeId) {
    return new (std::nothrow) ComPexaServiceObjectG711Stream(nodeId);
}

void ComPexaServiceObjectG711Stream::SetUp() {
    m_thread.SetOwner(this, ClassName().c_str());
    m_thread.SetPriority(kBelowNormal);
    ReadActiveNode();
}

void ComPexaServiceObjectG711Stream::ReadNode(UtilValues& active) {
    ReadUnitAndChannel(active);
    // Two parents up from the channel's node is the unit, where the time-out is kept.
    const int unit = active.GetParentId(active.GetParentId(m_nodeId));
    // Read as unsigned: a negative time-out counts as above 30 s.
    const uint32_t timeout =
        static_cast<uint32_t>(active.GetLong(active.GetId(unit, "notConnectTimeout"), nullptr) / kMsPerSecond);
    // Whole seconds, held between 5 and 30 unless 0: 3000 ms becomes 5, 45000 ms becomes 30, and
    // 500 ms is cut to 0 and stays 0. With 0, Watch acts after one full second of silence.
    m_notConnectTimeout = timeout == 0 ? 0 : timeout < kLeastTimeout ? kLeastTimeout : timeout > kMostTimeout ? kMostTimeout : timeout;
}

std::string ComPexaServiceObjectG711Stream::NodeName() const {
    return ChannelNodeName(m_serviceName, m_unitId, m_channelId);
}

bool ComPexaServiceObjectG711Stream::AddSession(int sessionNumber, const TarqServerSession& session,
                                                const char* interfaceName) {
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, "AddSession", sessionNumber)) return false;
    if (!TarqServiceObjectImp::AddSession(sessionNumber, session, interfaceName)) return false;
    base_container::ScopedLock map(m_rateMap.GetContainerMutex(), kMapCode);
    // Rate 0 means bound but not started. Recv refuses a session that has no entry here.
    if (map.Locked()) m_rateMap.Entries().emplace(sessionNumber, 0);
    return true;
}

bool ComPexaServiceObjectG711Stream::DeleteSession(int sessionNumber) {
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, "DeleteSession", sessionNumber)) return false;
    if (!TarqServiceObjectImp::DeleteSession(sessionNumber)) return false;
    {
        base_container::ScopedLock map(m_rateMap.GetContainerMutex(), kMapCode);
        if (!map.Locked() || m_rateMap.Entries().erase(sessionNumber) != 1) return false;
    }
    // The map's lock is let go before this call because WantedRate takes it again. If the last
    // started session has left, the wanted rate falls to 0 and the watch stops.
    resetStream();
    return true;
}

int ComPexaServiceObjectG711Stream::Message(TarqMessage& message, int) {
    std::vector<TarqServerSession> sessions;
    {
        BaseLock lock(m_mutex);
        if (!TakeLock(lock, "Message")) return 0;
        if (message.GetType() != TarqMessage::TYPE_DEVICE) return 1;
        sessions = BoundSessions();
        // Counted even when no session is bound; Watch needs only to see that the number has
        // changed.
        ++m_frameCount;
    }
    SendTo(sessions, message);
    return 1;
}

int ComPexaServiceObjectG711Stream::Recv(TarqMessage& message, int) {
    const UtilValues request = message.GetValues();
    const int session = request.GetLong("/header/session");
    const std::string command = request.GetText("/command");
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, "Recv", session)) return 0;
    {
        base_container::ScopedLock map(m_rateMap.GetContainerMutex(), kMapCode);
        if (!map.Locked() || !m_rateMap.Entries().count(session)) {
            m_log.Debug(session, ClassName().c_str(), "no framerate map");
            return TarqMessage::RET_ERROR;
        }
        // The new rate is stored before resetStream runs below, so that it already counts in the
        // wanted rate.
        if (command == "START" || command == "STOP") m_rateMap.Entries()[session] = command == "START" ? kStartedRate : 0;
    }
    UtilValues reply(0, 0, kHandleNewValue);
    reply.PutValue("/interface", UtilValue(kInterface));
    if (command == "START" || command == "STOP" || command == "SET") {
        m_log.Debug(session, ClassName().c_str(), command.c_str());
        if (command != "SET") resetStream();
        reply.PutValue("/command", UtilValue(ReplyCommand(command != "SET", command).c_str()));
    }
    SetReply(message, reply, command);
    return TarqMessage::RET_OK;
}

// The highest rate and not the sum, since one device stream serves all the sessions. It is 0 when
// none has started.
int ComPexaServiceObjectG711Stream::WantedRate() {
    int wanted = 0;
    base_container::ScopedLock map(m_rateMap.GetContainerMutex(), kMapCode);
    if (!map.Locked()) return 0;
    for (const auto& [session, rate] : m_rateMap.Entries())
        if (wanted < rate) wanted = rate;
    return wanted;
}

bool ComPexaServiceObjectG711Stream::resetStream() {
    const int wanted = WantedRate();
    if (const auto owner = ComPexaClientWndWin::Current()) {
        m_log.Debug(wanted, "ComPexaServiceObjectG711Stream::resetStream", "resetG711Client");
        // When the low byte of the reset state is 1, the owner is asked for rate 0 with the last
        // argument 1 instead of the wanted rate. The watch below still follows the wanted rate.
        const bool resetSet = (owner->GetResetState(m_unitId) & 0xff) == 1;
        const int index = m_channelId - ComPexaClientWndWin::kG711FromDevice;
        owner->ResetG711Stream(m_unitId, index, resetSet ? 0 : wanted, resetSet ? 1 : 0);
    }
    // The owner is asked on every call, but the watch thread is left running undisturbed while the
    // rate stays the same.
    if (m_rate == wanted) return true;
    if (wanted != 0) {
        if (m_rate > 0) m_thread.Suspend();
        m_rate = wanted;
        // The watch ticks as many times a second as the rate says: a rate of 10 gives 100 ms. A
        // rate above 1000 would give a period of 0.
        const int period = kMsPerSecond / m_rate;
        return m_thread.Start(kWatchKind, true, period, period);
    }
    m_rate = 0;
    m_thread.Suspend();
    return true;
}

bool ComPexaServiceObjectG711Stream::ThreadCall(int) {
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, "ThreadCall")) return false;
    // A tick may have waited for the lock while the last session stopped. The rate check then
    // keeps Watch from dividing by zero.
    if (ComPexaClientWndWin::Current() && m_rate != 0) Watch();
    return true;
}

void ComPexaServiceObjectG711Stream::Watch() {
    if (m_frameCount != m_lastFrameCount) {
        // A new frame ends the silence, so the next one may be reported again.
        m_reported = false;
        m_lastFrameCount = m_frameCount;
        m_silentTicks = 0;
        return;
    }
    ++m_silentTicks;
    // Ticks divided by the rate are whole seconds of silence. With a rate of 10 and a time-out of
    // 5, tick 59 still gives 5 and returns; tick 60 gives 6 and goes on.
    if (m_notConnectTimeout >= m_silentTicks / static_cast<uint32_t>(m_rate)) return;
    const auto owner = ComPexaClientWndWin::Current();
    bool noticed = false;
    if (!m_reported) {
        m_reported = noticed = true;
        const bool found = owner->GetFoundState(m_unitId) == 1;
        m_log.LogValue2(kLogWarn, 0,
                        found ? "/string/service/com/disconnect" : "/string/service/com/notFound",
                        found ? "Disconnect" : "NotFound", 0, NodeName().c_str(), kLivePoint);
    }
    // Rate 0 is asked for first and resetStream then asks for the wanted rate again, which
    // restarts the stream. The last argument is 1 only for the first time-out of a silence.
    owner->ResetG711Stream(m_unitId, m_channelId - ComPexaClientWndWin::kG711FromDevice, 0, noticed ? 1 : 0);
    resetStream();
    // Counting starts afresh, so the restart is repeated after each further time-out, while
    // m_reported keeps the notice to one per silence.
    m_silentTicks = 0;
}
