#pragma once

#include <cstdint>

#include "framework/base/BaseTime.h"

// The time of day given to each audio frame from the device: frames whose stamps follow each
// other (a step of 1 to 512 samples) are 64 ms apart, a jump, a repeat or the first frame
// re-anchors to the clock, and a frame time that runs ahead of the clock advances by 10 ms only,
// until it is 64 ms or more ahead, when it is set back to the clock. One thread.
class ComPexaG711FrameClock {
public:
    static constexpr int kFrameMs = 64;
    static constexpr int kAheadStepMs = 10;
    static constexpr uint32_t kMaxStep = 512;

    // The time of the frame with this stamp arriving at `now`.
    BaseTime Next(uint32_t stamp, const BaseTime& now);

private:
    // Whether a frame came: the first takes the clock, even one arriving before the clock was made.
    bool m_started = false;
    BaseTime m_frameTime;
    uint32_t m_lastStamp = 0;
};
