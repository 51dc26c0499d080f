/*
 * Turns 17-digit time texts into milliseconds and back without consulting the process's time zone.
 * Both directions count in 400-year eras of 146097 days, with years starting in March so that a
 * leap day falls at the year's end.
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The 17-digit time texts of the playback tests (UTC) and milliseconds since 1970, by the civil
// calendar's arithmetic alone.
namespace play_time {

inline int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Days since 1 March: 1 March gives 0, 1 January gives (153 * 10 + 2) / 5 = 306.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count from 1 March of year 0 to 1 January 1970.
    return era * 146097 + doe - 719468;
}

// "YYYYMMDDhhmmssmmm" to milliseconds.
inline int64_t Ms(const std::string& text) {
    auto field = [&](size_t at, size_t length) { return std::stoll(text.substr(at, length)); };
    const int64_t days = DaysFromCivil(field(0, 4), field(4, 2), field(6, 2));
    return ((days * 24 + field(8, 2)) * 60 + field(10, 2)) * 60000 + field(12, 2) * 1000 + field(14, 3);
}

inline std::string Text(int64_t ms) {
    // Rounds down, so times before 1970 keep a non-negative time of day: -1 gives day -1 and
    // 86399999 ms.
    const int64_t z = (ms >= 0 ? ms : ms - 86399999) / 86400000;
    const int64_t inDay = ms - z * 86400000;
    const int64_t shifted = z + 719468;
    const int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const int64_t doe = shifted - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, hence the added one.
    const int64_t y = yoe + era * 400 + (m <= 2);
    char text[32];
    std::snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d%03d", static_cast<int>(y), static_cast<int>(m),
                  static_cast<int>(d), static_cast<int>(inDay / 3600000), static_cast<int>(inDay / 60000 % 60),
                  static_cast<int>(inDay / 1000 % 60), static_cast<int>(inDay % 1000));
    return text;
}

}  // namespace play_time
