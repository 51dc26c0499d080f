/*
 * Runs a wait that either Message or ThreadCall ends: both take the same lock, and whichever ends
 * it suspends the thread and zeroes the ticks that StartWatch began from.
 */
#include "programs/com/ComPexaServiceObjectReplyWatch.h"

#include <vector>

#include "framework/base/BaseLock.h"

namespace {

constexpr int kLockCode = 0;
constexpr int kWatch = 0;

}  // namespace

void ComPexaServiceObjectReplyWatch::StartWatch(int periodMs) {
    m_watchTicks = 0;
    m_thread.Start(kWatch, true, periodMs, periodMs);
}

int ComPexaServiceObjectReplyWatch::Message(TarqMessage& message, int) {
    std::vector<TarqServerSession> sessions;
    {
        BaseLock lock(m_mutex);
        if (!TakeLock(lock, "Message")) return 0;
        if (message.GetType() != TarqMessage::TYPE_DEVICE) return 1;
        if (EndsWait(message)) {
            m_thread.Suspend();
            m_watchTicks = 0;
        }
        sessions = BoundSessions();
    }
    SendTo(sessions, message);
    return 1;
}

bool ComPexaServiceObjectReplyWatch::ThreadCall(int kind) {
    if (kind != kWatch) return true;
    std::vector<TarqServerSession> sessions;
    TarqMessage error(0, 0, kHandleReference);
    {
        BaseLock lock(m_mutex);
        if (!lock.Lock(kLockCode)) return false;
        ++m_watchTicks;
        // The limit itself still counts as in time: with 5000, tick 50 gives 5000 and returns,
        // tick 51 gives 5100 and goes on. The cast keeps the product in 64 bits, so a long wait
        // cannot wrap.
        if (m_replyTimeout >= static_cast<uint64_t>(kWatchPeriodMs) * m_watchTicks) return true;
        m_thread.Suspend();
        m_watchTicks = 0;
        if (!TimedOut(error)) return true;
        error.SetType(TarqMessage::TYPE_DEVICE);
        sessions = BoundSessions();
    }
    SendTo(sessions, error);
    return true;
}
