#pragma once

#include <string>

#include "framework/base/BaseTime.h"

// Times of the playback tests on one day, written "HHMMSSmmm" ("120000040" is 12:00:00.040 of
// 2026-12-16, local standard time), or as a whole 17-digit text.
inline BaseTime PlayTime(const std::string& text) {
    BaseTime t;
    t.SetString(BaseString((text.size() == 17 ? text : "20261216" + text).c_str()), 1);
    return t;
}

inline std::string PlayText(const BaseTime& t) {
    BaseTime copy(t, kHandleClone);
    return copy.GetString(1).ToStdString();
}
