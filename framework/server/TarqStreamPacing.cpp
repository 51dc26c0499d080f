/*
 * Turns rate and ratio into a period and decides per frame by summing how far each arrival strays
 * from it. SetRate starts the sum afresh and SetRatio keeps it; after a kSend the caller reports
 * the result through SetSendResult, which the next real-time Decide uses.
 */
#include "framework/server/TarqStreamPacing.h"

#include <algorithm>
#include <limits>

int TarqStreamPacing::Period(int rate, int ratio) {
    if (rate == 0 || ratio <= 0) return kIdlePeriodMs;
    const int64_t boundedRatio = std::min(ratio, kMaxRatio);
    // Widened before negation, since -INT_MIN does not fit an int.
    const int64_t rate64 = rate;
    const int64_t period =
        rate64 > 0 ? 10000000 / (rate64 * boundedRatio * 102) : (-rate64 * 10000000) / (boundedRatio * 102);
    return static_cast<int>(std::clamp<int64_t>(period, 0, std::numeric_limits<int32_t>::max()));
}

void TarqStreamPacing::SetRate(int rate) {
    m_rate = rate;
    if (rate == kNoPacing) return;
    m_period = Period(m_rate, m_ratio);
    m_difIntegral = 0;
    m_lastFrameTime = 0;
}

bool TarqStreamPacing::SetRatio(int ratio) {
    if (ratio == m_ratio) return false;
    m_ratio = ratio;
    m_period = Period(m_rate, m_ratio);
    return true;
}

TarqStreamPacing::Decision TarqStreamPacing::Decide(uint32_t now, bool realTime) {
    // The unsigned difference stays right across a tick wrap; a last time of 0 means no earlier
    // arrival.
    const int64_t d = m_lastFrameTime != 0 ? static_cast<int64_t>(now - m_lastFrameTime) - m_period : 0;
    m_lastFrameTime = now;
    if (now == 0 || m_rate == kNoPacing) return Decision::kSend;
    m_difIntegral += d;
    if (m_difIntegral < -static_cast<int64_t>(m_period)) {
        m_difIntegral += m_period;
        return Decision::kDrop;
    }
    m_difIntegral = std::min<int64_t>(m_difIntegral, 3 * static_cast<int64_t>(m_period));
    if (realTime && !m_lastSendResult) {
        m_lastSendResult = true;
        return Decision::kDropAfterFailure;
    }
    return Decision::kSend;
}
