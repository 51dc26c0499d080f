#pragma once

#include <cstdint>

// The frame pacing of a server stream session: which frames of a source go out so that on
// average one is sent per period, the period following from the granted frame rate and the
// peer's speed ratio. Frames arriving faster than the period lower an integral of their
// lateness; a frame that would take it below minus one period is dropped and the integral rises
// by a period. Late frames raise it, to three periods at most, so after a gap at most about
// three periods' worth of frames go out early. In real-time mode a frame after a send that
// failed is dropped, so that after failures every other frame is tried.
//
// Period (ms): 10000 for rate 0 or a ratio of 0 or less; 10000000 / (rate x ratio x 102) for a
// positive rate; (-rate x 10000000) / (ratio x 102) for a negative one (one frame every -rate
// seconds). Worked in 64 bits with the ratio bounded to kMaxRatio and the result to
// 0..INT32_MAX, so no rate or ratio a peer sends can divide by zero, overflow or make the period
// negative. Rate -1 means no pacing. Constant work per call; not thread-safe (the session's
// lock guards it).
class TarqStreamPacing {
public:
    enum class Decision { kSend, kDrop, kDropAfterFailure };

    static constexpr int kNoPacing = -1;
    static constexpr int kIdlePeriodMs = 10000;
    static constexpr int kMaxRatio = 100000;

    static int Period(int rate, int ratio);

    // A new rate: the period again, the integral and the previous arrival cleared; kNoPacing
    // leaves period, integral and arrival as they are.
    void SetRate(int rate);
    // A new ratio: when it differs, the period again (integral and arrival kept); true then.
    bool SetRatio(int ratio);
    // The arrival of a frame at tick `now`: send it or drop it.
    Decision Decide(uint32_t now, bool realTime);
    // The result of the transport's Send of the frame that Decide let through.
    void SetSendResult(bool sent) { m_lastSendResult = sent; }

    int Rate() const { return m_rate; }
    int Ratio() const { return m_ratio; }
    int PeriodMs() const { return m_period; }
    int64_t Integral() const { return m_difIntegral; }

private:
    int m_rate = kNoPacing;
    int m_ratio = 100;
    int m_period = 1000;
    int64_t m_difIntegral = 0;
    uint32_t m_lastFrameTime = 0;
    bool m_lastSendResult = true;
};
