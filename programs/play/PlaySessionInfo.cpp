/*
 * Holds one session's values under a mutex and decides from the times the caller passes in whether
 * a frame goes out. SetRate derives the interval that CheckSend charges for a frame and the
 * time-out that IsBlankDue compares with. CheckSend does not record a send, so the caller reports
 * it through SetLastSend, or blanks fall due.
 */
#include "programs/play/PlaySessionInfo.h"

#include "programs/play/PlayTimeSpan.h"

#include <algorithm>

#include "framework/base/BaseLock.h"

namespace {

constexpr int kFailed = -1;
constexpr int kDone = 1;
constexpr int kMinBlankTimeout = 10000;
// Elapsed times and the credit are clamped to about 34 years, so that no sum overflows.
constexpr int64_t kElapsedLimit = int64_t{1} << 40;

int64_t DiffMs(const BaseTime& a, const BaseTime& b) {
    return std::clamp(PlayTimeSpan::Diff(a, b), -kElapsedLimit, kElapsedLimit);
}

}  // namespace

PlaySessionInfo::PlaySessionInfo() { m_log.SetName("PlaySessionInfo"); }

PlaySessionInfo::~PlaySessionInfo() = default;

template <class Step>
int PlaySessionInfo::Guarded(Step step) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(0)) return kFailed;
    step();
    return kDone;
}

int PlaySessionInfo::GetNode(BaseString& out) {
    return Guarded([&] { out.Set(m_node.GetStringPtr()); });
}

int PlaySessionInfo::SetNode(const BaseString& node) {
    return Guarded([&] { m_node.Set(node.GetStringPtr()); });
}

int PlaySessionInfo::GetCamera(BaseString& out) {
    return Guarded([&] { out.Set(m_camera.GetStringPtr()); });
}

int PlaySessionInfo::SetCamera(const BaseString& camera) {
    return Guarded([&] { m_camera.Set(camera.GetStringPtr()); m_cameraKnown = true; });
}

int PlaySessionInfo::SetLastSend(const BaseTime& t) {
    return Guarded([&] { m_lastSend = t; });
}

int PlaySessionInfo::GetLastFrame(BaseTime& out) {
    return Guarded([&] { out = m_lastFrame; });
}

int PlaySessionInfo::SetLastFrame(const BaseTime& t) {
    return Guarded([&] { m_lastFrame = t; });
}

int PlaySessionInfo::SetRate(int rate) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(0) || rate < -60 || rate > 30) return kFailed;
    m_rate = rate;
    // Integer division rounds down: rate 30 gives 33 ms and 7 gives 142. Rate -5 gives 5000 ms and
    // so a blank time-out of 15000.
    m_interval = rate > 0 ? 1000 / rate : rate == 0 ? 60000 : -rate * 1000;
    m_blankTimeout = std::max(3 * m_interval, kMinBlankTimeout);
    return kDone;
}

bool PlaySessionInfo::IsBlankDue(const BaseTime& now) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(0)) return true;
    return DiffMs(now, m_lastSend) > m_blankTimeout;
}

bool PlaySessionInfo::CheckSend(const BaseTime& now, const BaseTime& frameTime) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(0)) return true;
    if (m_lastCheckedFrame.IsEqual(frameTime)) {
        m_log.LogValue(kLogDebug, 0, "don't send because same data", "", PlayTimeSpan::Clamped(m_credit));
        return false;
    }
    // Stored before the rate is checked, so a frame held back for the rate is refused as a repeat
    // when offered again.
    m_lastCheckedFrame = frameTime;
    if (m_kind == kAudio) return true;
    const int64_t elapsed = DiffMs(now, m_lastCheck);
    m_lastCheck = now;
    m_credit = std::clamp(m_credit + elapsed - m_interval, -kElapsedLimit, kElapsedLimit);
    // The interval is charged first and given back when the frame is held. With interval 100,
    // credit -90 and 10 ms passed make -180: held, credit -80. Credit -10 and 10 ms make -100:
    // sent.
    if (m_credit < -m_interval) {
        m_credit += m_interval;
        m_log.LogValue(kLogDebug, 0, "don't send for framerate", "", PlayTimeSpan::Clamped(m_credit));
        return false;
    }
    m_credit = std::min<int64_t>(m_credit, 3 * int64_t{m_interval});
    return true;
}
