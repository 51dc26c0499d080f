#pragma once

#include <cstdint>

#include "framework/base/UtilTuningValue.h"

// One kind of event-log notice, let through at most once per interval: a notice passes when the
// last one that passed plus the interval lies before now on the tick count, so two notices of a
// kind are more than one interval apart and one exactly at the interval is still held back.
// Without Hold the first notice passes at once. Ticks are the 32-bit wrapping
// milliseconds of platform::TickCount; intervals stay below 2^31 ms. Not thread-safe: the owner's
// lock guards it.
class TarqNoticeThrottle {
public:
    // "errorNotifyInterval": minutes between two notices of a kind.
    static constexpr UtilTuningValue kErrorNotifyInterval{"errorNotifyInterval", 1, 1, 60};
    // kErrorNotifyInterval read now, in milliseconds.
    static uint32_t ErrorNotifyIntervalMs();

    // The next notice passes only one interval after now.
    void Hold(uint32_t now);
    // True, and the notice counted at now, when it may be written.
    bool Pass(uint32_t now, uint32_t intervalMs);

private:
    uint32_t m_last = 0;
    bool m_held = false;
};
