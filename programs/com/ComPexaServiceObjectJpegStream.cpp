/*
 * Turns the rates its bound sessions ask for into one request to the device, and restarts that
 * request when the frames stop. Recv only records each session's rate in the map. A step of the
 * rate thread compares the result of WantedRate with m_appliedRate and calls resetStream, which
 * asks the connection owner and starts or suspends the supervision thread. Message counts incoming
 * frames, and Supervise sees a live stream by that counter having moved since its last step.
 * resetStream and Supervise take no lock of their own and rely on ThreadCall holding the object's
 * lock.
 */
#include "programs/com/ComPexaServiceObjectJpegStream.h"

#include <new>
#include <vector>

#include "framework/base/BaseLock.h"
#include "framework/server/TarqReplyCommand.h"
#include "platform/Clock.h"
#include "programs/com/ComPexaClientWndWin.h"
#include "programs/com/ComPexaNodeName.h"
#include "programs/com/ComPexaTuning.h"

namespace {

constexpr const char* kClass = "ComPexaServiceObjectJpegStream";
constexpr int kMapCode = 0;
constexpr int kBelowNormal = -1;
constexpr int kStreamStopWaitMs = 100;
constexpr int kRetryAfterMs = 500;
constexpr int kStreamStopped = 0;

bool Under1Fps() { return ComPexaTuning::kUnder1Fps.Read() == 1; }
bool UseConfFramerate() { return ComPexaTuning::kUseConfFramerate.Read() == 1; }

}  // namespace

ComPexaServiceObjectJpegStream::ComPexaServiceObjectJpegStream(int nodeId)
    : ComPexaServiceObjectJpegStream(nodeId, true) {}

ComPexaServiceObjectJpegStream::ComPexaServiceObjectJpegStream(int nodeId, bool notEncodedState)
    : TarqServiceObjectImp(kClass, nodeId, kLogError, "::"), m_notEncodedState(notEncodedState) {}

// The threads call back into this object, so they end here, while its members still exist. Inside
// a destructor the call reaches this class's EndThreads, not an override in a derived class.
ComPexaServiceObjectJpegStream::~ComPexaServiceObjectJpegStream() { EndThreads(); }

void ComPexaServiceObjectJpegStream::EndThreads() {
    m_rateThread.Exit();
    EndThread();
}

TarqServiceObject* ComPexaServiceObjectJpegStream::NewInstance(int nodeId) {
    return new (std::nothrow) ComPexaServiceObjectJpegStream(nodeId);
}

// With under1Fps a 0 or -1 is kept, so a START at 0 is answered but asks nothing of the device.
// Without it, -5 and 0 both become 1. 45 gives 30 in either case.
int ComPexaServiceObjectJpegStream::LimitedRate(int rate, bool under1Fps) {
    if (rate > kMaxRate) return kMaxRate;
    if (under1Fps) return rate <= kMinSlowRate ? kMinSlowRate : rate;
    return rate <= 0 ? 1 : rate;
}

// Rounds a slow rate up to the end of its band: -6 to -10 give 10, -11 gives 15, -31 gives 60.
// Rates outside the bands, such as -2 or -3, give their own magnitude.
int ComPexaServiceObjectJpegStream::SlowRateAllowance(int rate) {
    if (rate >= -60 && rate <= -31) return 60;
    if (rate >= -30 && rate <= -21) return 30;
    if (rate >= -20 && rate <= -16) return 20;
    if (rate >= -15 && rate <= -11) return 15;
    if (rate >= -10 && rate <= -6) return 10;
    if (rate >= -5 && rate <= -4) return 5;
    return rate < 0 ? -rate : rate;
}

void ComPexaServiceObjectJpegStream::SetUp() {
    m_thread.SetOwner(this, kClass);
    m_thread.SetPriority(kBelowNormal);
    m_rateThread.SetOwner(this, kClass);
    m_rateThread.SetPriority(kBelowNormal);
    // The rate thread runs from here on, even with no session bound; the supervision thread waits
    // for resetStream to start it.
    m_rateThread.Start(kRateKind, true, kPeriodMs, kPeriodMs);
    ReadActiveNode();
}

void ComPexaServiceObjectJpegStream::ReadNode(UtilValues& active) {
    ReadUnitAndChannel(active);
    // The object's node is the channel, so its parent is the channel list and the parent above
    // that is the unit.
    const int unit = active.GetParentId(active.GetParentId(m_nodeId));
    const int timeout = active.GetLong(active.GetId(unit, "notConnectTimeout"), nullptr) / 1000;
    // The division has already dropped the milliseconds: 999 counts as 0, 1000 as 1 and so becomes
    // 5, 12999 stays 12, 45000 becomes 30. A negative number of whole seconds also ends at 30.
    m_notConnectTimeout = timeout == 0 ? 0 : timeout >= 1 && timeout <= 4 ? 5 : timeout >= 5 && timeout <= 30 ? timeout : 30;
    if (m_notEncodedState) m_notEncodedText = active.GetText("/errorMessage/notEncoded");
}

std::string ComPexaServiceObjectJpegStream::NodeName() const {
    return ChannelNodeName(m_serviceName, m_unitId, m_channelId);
}

bool ComPexaServiceObjectJpegStream::AddSession(int sessionNumber, const TarqServerSession& session,
                                                const char* interfaceName) {
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, "AddSession", sessionNumber)) return false;
    if (!TarqServiceObjectImp::AddSession(sessionNumber, session, interfaceName)) return false;
    base_container::ScopedLock map(m_rateMap.GetContainerMutex(), kMapCode);
    if (!map.Locked()) return false;
    // A new session starts at 0, so it asks for nothing until its START. Recv takes this entry as
    // the proof that a session is bound.
    m_rateMap.Entries().emplace(sessionNumber, 0);
    return true;
}

bool ComPexaServiceObjectJpegStream::DeleteSession(int sessionNumber) {
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, "DeleteSession", sessionNumber)) return false;
    // The mark must not outlive the session that set it, so it is withdrawn before the session
    // goes.
    if (m_recSession == sessionNumber) {
        if (const auto owner = ComPexaClientWndWin::Current()) owner->SetJpegSessionObject(m_unitId, m_channelId, 0, m_serviceName);
        m_recSession = 0;
    }
    if (!TarqServiceObjectImp::DeleteSession(sessionNumber)) return false;
    base_container::ScopedLock map(m_rateMap.GetContainerMutex(), kMapCode);
    // The session's rate goes with its entry; the next step of the rate thread then lowers or
    // stops the stream.
    return map.Locked() && m_rateMap.Entries().erase(sessionNumber) == 1;
}

int ComPexaServiceObjectJpegStream::Message(TarqMessage& message, int) {
    std::vector<TarqServerSession> sessions;
    {
        BaseLock lock(m_mutex);
        if (!TakeLock(lock, "Message")) return 0;
        const int type = message.GetType();
        if (type != TarqMessage::TYPE_DEVICE && type != TarqMessage::TYPE_FRAME_DATA) return 1;
        sessions = BoundSessions();
        if (type == TarqMessage::TYPE_FRAME_DATA) {
            m_log.Debug(0, kClass, "TYPE_FRAME_DATA");
            m_awaitingFirstFrame = false;
            // The counter has 8 bits and wraps from 255 to 0. Supervise tests only for a
            // difference, so the wrap still reads as a new frame.
            ++m_frameCount;
        } else if (m_notEncodedState && message.GetValues().GetText("/param/error") == m_notEncodedText) {
            // Marking the loss as already reported keeps Supervise from giving a notice and from
            // its early retries, while the request after the time-out still goes out. Clearing the
            // other flag lets the next frame be reported as found.
            m_disconnectReported = true;
            m_foundReported = false;
        }
    }
    SendTo(sessions, message);
    return 1;
}

void ComPexaServiceObjectJpegStream::ErrorReply(TarqMessage& message, const std::string& command) {
    UtilValues reply(0, 0, kHandleNewValue);
    reply.PutValue("/interface", UtilValue(kInterface));
    reply.PutValue("/command", UtilValue(ErrorCommand(command).c_str()));
    SetReply(message, reply, command);
    message.SetType(TarqMessage::TYPE_DEVICE);
}

int ComPexaServiceObjectJpegStream::Recv(TarqMessage& message, int) {
    const UtilValues request = message.GetValues();
    const int session = request.GetLong("/header/session");
    const std::string command = request.GetText("/command");
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, "Recv", session)) {
        ErrorReply(message, command);
        return TarqMessage::RET_ERROR;
    }
    const auto owner = ComPexaClientWndWin::Current();
    base_container::ScopedLock map(m_rateMap.GetContainerMutex(), kMapCode);
    if (!map.Locked() || !m_rateMap.Entries().count(session) || !owner) {
        m_log.LogValue(kLogError, 0, "ComPexaServiceObjectJpegStream::Recv", "no framerate map", session);
        ErrorReply(message, command);
        return TarqMessage::RET_ERROR;
    }
    UtilValues reply(0, 0, kHandleNewValue);
    reply.PutValue("/interface", UtilValue(kInterface));
    if (command == "START") {
        m_log.Debug(session, kClass, "START");
        // An absent rate is read as -1, which LimitedRate turns into 1, or keeps as -1 with
        // under1Fps.
        const int asked = request.GetId("/param/rate") >= 0 ? request.GetLong("/param/rate") : -1;
        const int rate = LimitedRate(asked, Under1Fps());
        m_rateMap.Entries()[session] = rate;
        // Only a rate above the applied one wakes the rate thread now. A lower one, or a slow one
        // while nothing is applied, waits for the periodic step.
        if (m_appliedRate < rate) m_rateThread.Restart(true, kRateKind, -1);
        // Frames that came before this START must not pass for an answer to it. The supervision is
        // shared, so the count of silent seconds starts again for the other sessions too.
        m_lastFrameCount = m_frameCount;
        m_awaitingFirstFrame = true;
        m_secondsWithoutFrames = 0;
        reply.PutValue("/command", UtilValue("OK.START"));
        reply.PutValue("/param/rate", UtilValue(rate));
    } else if (command == "STOP") {
        m_log.Debug(session, kClass, "STOP");
        // The entry stays at 0 instead of being erased, because the session is still bound and may
        // START again.
        m_rateMap.Entries()[session] = 0;
        owner->SetResetState(m_unitId, m_awaitingFirstFrame ? 1 : 0, m_serviceName);
        reply.PutValue("/command", UtilValue("OK.STOP"));
    } else if (command == "SET") {
        m_log.Debug(session, kClass, "SET");
        // A request with both parameters sets only the mark; the alarm text is then ignored.
        if (request.GetId("/param/rec") >= 0) {
            const bool mark = request.GetBool("/param/rec");
            owner->SetJpegSessionObject(m_unitId, m_channelId, mark ? 1 : 0, m_serviceName);
            // The last session to set the mark owns it, so an earlier one can leave without
            // clearing it.
            m_recSession = mark ? session : 0;
        } else if (request.GetId("/param/alarm") >= 0) {
            owner->SetJpegSessionText(m_unitId, m_channelId, request.GetText("/param/alarm"), m_serviceName);
        }
        reply.PutValue("/command", UtilValue("OK.SET"));
    }
    SetReply(message, reply, command);
    m_log.Debug(session, kClass, "return TarqMessage::RET_OK");
    return TarqMessage::RET_OK;
}

int ComPexaServiceObjectJpegStream::WantedRate() {
    const bool under1Fps = Under1Fps();
    int wanted = 0;
    {
        base_container::ScopedLock map(m_rateMap.GetContainerMutex(), kMapCode);
        if (map.Locked()) {
            for (const auto& [session, rate] : m_rateMap.Entries()) {
                if (wanted < rate) wanted = rate;
                // This lets a slow rate replace the initial 0; after that the test above keeps the
                // higher one. Rates of -10 and -5 give -5, and a 15 beats both.
                if (under1Fps && wanted == 0 && rate < 0) wanted = rate;
            }
        }
    }
    // A wanted 0 stays 0, otherwise the stream could not be stopped under this setting.
    return wanted != 0 && UseConfFramerate() ? 1 : wanted;
}

bool ComPexaServiceObjectJpegStream::resetStream(int flag) {
    const int wanted = WantedRate();
    if (const auto owner = ComPexaClientWndWin::Current()) {
        m_log.Debug(wanted, "ComPexaServiceObjectJpegStream::resetStream", "resetClient");
        const bool resetSet = (owner->GetResetState(m_unitId, m_serviceName) & 0xff) == 1;
        const int apply = resetSet ? 0 : wanted;
        // Only a change between two running rates needs the stop and the pause: 15 to 5 asks for
        // 0, then 5, while 0 to 15 asks once. The object's lock stays held during the pause, so
        // Recv and Message wait.
        if (apply != m_appliedRate && apply != 0 && m_appliedRate != 0) {
            owner->ResetJpegStream(m_unitId, m_channelId, kStreamStopped, 0, m_serviceName);
            platform::SleepMilliseconds(kStreamStopWaitMs);
        }
        owner->ResetJpegStream(m_unitId, m_channelId, apply, resetSet ? 1 : flag, m_serviceName);
        // While the unit's reset flag holds, this is 0 although a rate is wanted, so the rate
        // thread finds a difference at each step and asks again until the flag is gone.
        m_appliedRate = apply;
    }
    // m_rate is the rate under supervision, not the one asked of the device. When it is unchanged,
    // the thread and m_lastResetTime are left alone.
    if (m_rate == wanted) {
        m_log.Debug(m_rate, kClass, "same framerate");
        return true;
    }
    if (wanted != 0) {
        if (m_rate > 0) m_thread.Suspend();
        m_rate = wanted;
        m_log.Debug(m_rate, kClass, "framerate");
        m_lastResetTime = platform::TickCount();
        return m_thread.Start(kSuperviseKind, true, kPeriodMs, kPeriodMs);
    }
    m_rate = 0;
    m_log.Debug(0, kClass, "stop");
    m_thread.Suspend();
    return true;
}

bool ComPexaServiceObjectJpegStream::ThreadCall(int kind) {
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, "ThreadCall")) return false;
    if (kind == kRateKind) {
        if (WantedRate() != m_appliedRate) {
            resetStream(0);
            m_secondsWithoutFrames = 0;
        }
    } else if (kind == kSuperviseKind && m_rate != 0) {
        // A step that was waiting for the lock while the stream was stopped finds m_rate at 0 and
        // does nothing.
        Supervise();
    }
    return true;
}

void ComPexaServiceObjectJpegStream::Supervise() {
    const auto owner = ComPexaClientWndWin::Current();
    if (!owner) return;
    if (m_frameCount != m_lastFrameCount) {
        if (!m_foundReported) {
            m_foundReported = true;
            m_disconnectReported = false;
            // The unit keeps this state, and a later loss reads it to choose between "disconnect"
            // and "notFound".
            owner->SetFoundState(m_unitId, 1, m_serviceName);
            Notice(kLogInfo, "found", "Found", NodeName());
        }
        m_secondsWithoutFrames = 0;
        m_lastFrameCount = m_frameCount;
        return;
    }
    ++m_secondsWithoutFrames;
    int allowed = m_notConnectTimeout;
    if (Under1Fps() && m_rate < -1) allowed += SlowRateAllowance(m_rate);
    // The limit itself is still allowed: with 5 the sixth silent step counts as a loss, with 0 the
    // first. At rate -10 and a time-out of 5 the limit is 15.
    if (static_cast<unsigned>(m_secondsWithoutFrames) > static_cast<unsigned>(allowed)) {
        if (!m_disconnectReported) {
            m_disconnectReported = true;
            m_foundReported = false;
            if (owner->GetFoundState(m_unitId, m_serviceName) == 1)
                Notice(kLogWarn, "disconnect", "Disconnect", NodeName());
            else
                Notice(kLogWarn, "notFound", "NotFound", NodeName());
        }
        // resetStream sends no stop of its own when the rate is unchanged, so the stop is asked
        // for here, with the report flag.
        owner->ResetJpegStream(m_unitId, m_channelId, kStreamStopped, 1, m_serviceName);
        resetStream(0);
        m_secondsWithoutFrames = 0;
    } else if (!m_disconnectReported) {
        const bool stale = platform::TickCount() - m_lastResetTime > static_cast<uint32_t>(kRetryAfterMs);
        // Faster streams are retried once more than 500 ms have passed, and a rate of 1 at its
        // second silent step, as one empty step can be normal there. Slow rates get no early retry
        // because gaps are expected.
        if ((stale && m_rate > 1) || (m_rate == 1 && m_secondsWithoutFrames > 1)) {
            // The silent seconds are not cleared here, so retries do not put off the loss.
            owner->ResetJpegStream(m_unitId, m_channelId, kStreamStopped, 0, m_serviceName);
            resetStream(0);
            m_log.Info(m_unitId, "ComPexaServiceObjectJpegStream::ThreadCall", "connect retry");
        }
    }
}
