#pragma once

#include <cstdint>

#include "framework/base/BaseTime.h"

// Time arithmetic of the playback data path in 64-bit milliseconds, so that no span (days of idle
// time, speed 8 over a long play) overflows. Pure; a few time reads each.
struct PlayTimeSpan {
    // a minus b in milliseconds.
    static int64_t Diff(const BaseTime& a, const BaseTime& b) { return a.GetTimeMs() - b.GetTimeMs(); }
    // A 64-bit value as a 32-bit int, saturated (for log values).
    static int Clamped(int64_t value) {
        return static_cast<int>(value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : value);
    }
    // A new time: t moved by ms milliseconds.
    static BaseTime Moved(const BaseTime& t, int64_t ms) {
        BaseTime moved(t, kHandleClone);
        moved.AddSecond(static_cast<int>(ms / 1000));
        moved.AddMilliSecond(static_cast<int>(ms % 1000));
        return moved;
    }
};
