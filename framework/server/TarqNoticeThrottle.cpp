/*
 * Times notices from the last one let through, or from Hold.
 */
#include "framework/server/TarqNoticeThrottle.h"

namespace {

constexpr uint32_t kMinuteMs = 60000;

}  // namespace

uint32_t TarqNoticeThrottle::ErrorNotifyIntervalMs() {
    return static_cast<uint32_t>(kErrorNotifyInterval.Read()) * kMinuteMs;
}

void TarqNoticeThrottle::Hold(uint32_t now) {
    m_last = now;
    m_held = true;
}

bool TarqNoticeThrottle::Pass(uint32_t now, uint32_t intervalMs) {
    // Unsigned subtraction survives the wrap: held at UINT32_MAX - 10, a notice at 5 gives 16 ms.
    if (m_held && now - m_last <= intervalMs) return false;
    Hold(now);
    return true;
}
