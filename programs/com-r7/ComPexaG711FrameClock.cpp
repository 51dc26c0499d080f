/*
 * Derives each frame's time from the one before it, held in members with the last stamp, so frames
 * must come in arrival order.
 */
#include "programs/com-r7/ComPexaG711FrameClock.h"

BaseTime ComPexaG711FrameClock::Next(uint32_t stamp, const BaseTime& now) {
    BaseTime clock(now);
    if (!m_started) {
        m_started = true;
        m_frameTime = clock;
    } else if (clock.IsLess(m_frameTime)) {
        const int ahead = m_frameTime.DiffMilliSecond(clock);
        if (ahead < kFrameMs) {
            m_frameTime.AddMilliSecond(kAheadStepMs);
        } else {
            m_frameTime = clock;
        }
    } else if (m_lastStamp != 0 && stamp != m_lastStamp && stamp - m_lastStamp <= kMaxStep) {
        // Unsigned subtraction survives a wrap: 0x100 after 0xFFFFFF00 is a step of 512.
        m_frameTime.AddMilliSecond(kFrameMs);
    } else {
        m_frameTime = clock;
    }
    m_lastStamp = stamp;
    return BaseTime(m_frameTime);
}
