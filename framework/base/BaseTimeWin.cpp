/*
 * Keeps a moment as UTC seconds plus milliseconds and derives calendar fields and text from it on
 * demand. Setters turn a clock reading or calendar fields into that pair, additions shift it, and
 * comparisons work on it directly, so differing zones do not affect the order. Locked operations
 * nest on one re-entrant mutex: SetString calls SetTime, and IsLessEqual calls Compare, while
 * already holding it. The recorded type tells how the value was last set, and GetDaylightState
 * depends on it.
 */
#include "framework/base/BaseTimeWin.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "framework/base/BaseLock.h"
#include "platform/CalendarTime.h"

namespace {

// Relaxed order keeps each field whole but does not tie fields together: an unlocked reader may
// see new seconds beside old milliseconds. Agreement between fields comes from the mutex.
constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

BaseString FormatFields(const std::tm& fields, int milliseconds) {
    char text[64];
    // The cap at 999 keeps the last field three digits wide; a stored 1000 would otherwise give 18
    // characters, which SetString refuses.
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03d", fields.tm_year + 1900, fields.tm_mon + 1,
                  fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec,
                  milliseconds >= 1000 ? 999 : milliseconds);
    return BaseString(text);
}

}  // namespace

BaseTimeWin::BaseTimeWin(int offset) : BaseTime(BaseBodyTag{}) { ReInit(offset); }

// The set hour is not copied and stays 0; type 5 keeps GetDaylightState from comparing against it,
// as it does for type 2.
BaseTimeWin::BaseTimeWin(const BaseTimeWin& source, BaseBodyTag)
    : BaseTime(BaseBodyTag{}),
      m_seconds(source.GetTime()),
      m_milliseconds(static_cast<uint16_t>(source.GetMilliSecond())),
      m_zone(static_cast<int16_t>(source.GetTimeZone())),
      m_type(5) {}

BaseTime* BaseTimeWin::NewInstance(int offset) { return new (std::nothrow) BaseTimeWin(offset); }

BaseTime* BaseTimeWin::CloneInstance() { return new (std::nothrow) BaseTimeWin(*this, BaseBodyTag{}); }

bool BaseTimeWin::ReInit(int offset) {
    // The clock comes first because AddMilliSecond adds to the stored value. A nonzero offset also
    // changes the type from 4 to 5.
    SetCurrentTime();
    if (offset != 0) AddMilliSecond(offset);
    return true;
}

bool BaseTimeWin::IsLess(const BaseTime& other) { return Compare(other) == -1; }

bool BaseTimeWin::IsEqual(const BaseTime& other) { return Compare(other) == 0; }

bool BaseTimeWin::IsGreater(const BaseTime& other) {
    BaseLock lock(m_mutex);
    return lock.Lock(0) && Compare(other) == 1;
}

// The outer lock matters here: Compare answers -2 when it cannot lock, and -2 != 1 would count as
// true. IsLess and IsEqual need no such guard, since -2 matches neither of their values.
bool BaseTimeWin::IsLessEqual(const BaseTime& other) {
    BaseLock lock(m_mutex);
    return lock.Lock(0) && Compare(other) != 1;
}

bool BaseTimeWin::IsGreaterEqual(const BaseTime& other) {
    BaseLock lock(m_mutex);
    return lock.Lock(0) && Compare(other) != -1;
}

std::tm BaseTimeWin::StandardFields() const {
    std::tm fields{};
    // The offset counts minutes west, so it is subtracted: second 0 with zone -540 becomes 32400,
    // which reads as 09:00 on 1 January 1970.
    platform::UtcFields(m_seconds.load(kRelaxed) - m_zone.load(kRelaxed) * 60, fields);
    return fields;
}

BaseString BaseTimeWin::GetString(int mode) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(0)) return BaseString(0, 0, kHandleNull);
    const int64_t seconds = m_seconds.load(kRelaxed);
    const int64_t standard = seconds - m_zone.load(kRelaxed) * 60;
    std::tm fields{};
    bool converted = false;
    switch (mode) {
        case 0:
            converted = platform::UtcFields(seconds, fields);
            break;
        case 1:
            converted = platform::UtcFields(standard, fields);
            break;
        case 2:
            converted = platform::LocalFields(seconds, fields);
            break;
        case 3:
            // The extra hour depends only on the zone having daylight rules, not on the date, so a
            // winter stamp is shifted too. Mode 2 is the one that follows the date.
            converted = platform::UtcFields(
                platform::CurrentZoneRules().hasDaylightRules ? standard + 3600 : standard, fields);
            break;
        default:
            break;
    }
    if (!converted) return BaseString("");
    return FormatFields(fields, m_milliseconds.load(kRelaxed));
}

int BaseTimeWin::SetCurrentTime() {
    BaseLock lock(m_mutex);
    if (!lock.Lock(0)) return 1;
    const platform::ZoneRules zone = platform::CurrentZoneRules();
    const platform::WallClockReading now = platform::WallClockNow();
    std::tm local{};
    platform::LocalFields(now.seconds, local);
    m_seconds.store(now.seconds, kRelaxed);
    m_milliseconds.store(static_cast<uint16_t>(now.milliseconds), kRelaxed);
    m_zone.store(static_cast<int16_t>(zone.secondsWest / 60), kRelaxed);
    m_daylight.store(static_cast<int16_t>(local.tm_isdst > 0 ? 1 : 0), kRelaxed);
    m_type.store(4, kRelaxed);
    return 0;
}

int BaseTimeWin::SetTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                         int type) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(0)) return 1;
    const platform::ZoneRules zone = platform::CurrentZoneRules();
    m_type.store(type, kRelaxed);
    m_setHour.store(hour, kRelaxed);
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // 0 makes mktime read the fields as standard time, 1 as daylight time, and -1 lets the C
    // library decide for that date.
    fields.tm_isdst = type == 0 || type == 1 ? 0 : type == 3 ? 1 : -1;
    int64_t seconds = platform::SecondsFromLocalFields(fields);
    // This test has to precede the UTC shift, which would disguise the failure value: with
    // secondsWest -32400, -1 would become 32399.
    if (seconds == -1) return 1;
    // UTC fields were converted as if they were local standard time, so the zone is taken out
    // again. Nine hours east, 2 January 1970 00:00 first gives 54000, and subtracting -32400 gives
    // 86400.
    if (type == 0) seconds -= zone.secondsWest;
    m_seconds.store(seconds, kRelaxed);
    m_milliseconds.store(static_cast<uint16_t>(millisecond), kRelaxed);
    m_zone.store(static_cast<int16_t>(zone.secondsWest / 60), kRelaxed);
    return 0;
}

int BaseTimeWin::SetString(const BaseString& text, int type) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(0)) return 1;
    if (text.GetLength() != 17) return 1;
    static constexpr int kCuts[] = {0, 4, 6, 8, 10, 12, 14, 17};
    int field[7];
    for (int i = 0; i < 7; ++i) {
        // Neighbouring cuts bound one field: "20240229123045678" gives 2024, 2, 29, 12, 30, 45 and
        // 678. A piece without leading digits reads as 0 instead of being refused, and month 0
        // then normalises to December of the year before.
        const std::string piece = text.SubString(kCuts[i], kCuts[i + 1]).ToStdString();
        field[i] = static_cast<int>(std::atol(piece.c_str()));
    }
    return SetTime(field[0], field[1], field[2], field[3], field[4], field[5], field[6], type);
}

int BaseTimeWin::AddSeconds(int64_t seconds) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(0)) return 1;
    m_seconds.store(m_seconds.load(kRelaxed) + seconds, kRelaxed);
    m_type.store(5, kRelaxed);
    return 0;
}

int BaseTimeWin::AddSecond(int count) { return AddSeconds(count); }
int BaseTimeWin::AddMinute(int count) { return AddSeconds(int64_t{count} * 60); }
int BaseTimeWin::AddHour(int count) { return AddSeconds(int64_t{count} * 3600); }
// Widening before the multiplication matters: 30000 days are 2592000000 seconds, beyond a 32-bit
// int. A day is a fixed 86400 seconds, so local clock time can shift across a daylight-saving
// change.
int BaseTimeWin::AddDay(int count) { return AddSeconds(int64_t{count} * 86400); }

int BaseTimeWin::AddMilliSecond(int count) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(0)) return 1;
    // Division truncates toward zero and the remainder keeps the sign of count, so one carry or
    // borrow is enough for stored milliseconds of 0 to 999. From 200 ms, adding -1500 gives -1
    // second and -300 ms, then -2 seconds and 700 ms.
    int64_t seconds = m_seconds.load(kRelaxed) + count / 1000;
    int m = m_milliseconds.load(kRelaxed) + count % 1000;
    if (m >= 1000) {
        m -= 1000;
        seconds += 1;
    } else if (m < 0) {
        m += 1000;
        seconds -= 1;
    }
    m_seconds.store(seconds, kRelaxed);
    m_milliseconds.store(static_cast<uint16_t>(m), kRelaxed);
    if (m > 1000) return 1;
    m_type.store(5, kRelaxed);
    return 0;
}

int BaseTimeWin::DiffMilliSecond(const BaseTime& other) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(0)) return 1;
    // The difference is formed in 64 bits and clamped afterwards; an int holds about 24.8 days of
    // milliseconds, so stamps 30 days apart return the limit.
    const int64_t diff = (m_seconds.load(kRelaxed) - other.GetTime()) * 1000 + m_milliseconds.load(kRelaxed) -
                         other.GetMilliSecond();
    if (diff > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (diff < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(diff);
}

int BaseTimeWin::Compare(const BaseTime& other) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(0)) return -2;
    const int64_t seconds = m_seconds.load(kRelaxed);
    // Only this body's mutex is held; the other stamp is read through getters that take no body
    // lock, so two threads comparing the same pair in opposite order do not wait on each other.
    const int64_t otherSeconds = other.GetTime();
    if (seconds != otherSeconds) return seconds < otherSeconds ? -1 : 1;
    const int ms = m_milliseconds.load(kRelaxed);
    const int otherMs = other.GetMilliSecond();
    if (ms != otherMs) return ms < otherMs ? -1 : 1;
    return 0;
}

// Every calendar getter converts afresh, so fields fetched by separate calls can straddle a setter
// on another thread. GetString formats a single conversion under the lock.
int BaseTimeWin::GetYear() { return StandardFields().tm_year + 1900; }
int BaseTimeWin::GetMonth() { return StandardFields().tm_mon + 1; }
int BaseTimeWin::GetDay() { return StandardFields().tm_mday; }
int BaseTimeWin::GetHour() { return StandardFields().tm_hour; }
int BaseTimeWin::GetMinute() { return StandardFields().tm_min; }
int BaseTimeWin::GetSecond() { return StandardFields().tm_sec; }
int BaseTimeWin::GetDayOfWeek() { return StandardFields().tm_wday; }
int BaseTimeWin::GetMilliSecond() const { return m_milliseconds.load(kRelaxed); }
int BaseTimeWin::GetTimeZone() const { return m_zone.load(kRelaxed); }
int64_t BaseTimeWin::GetTime() const { return m_seconds.load(kRelaxed); }

int BaseTimeWin::GetDaylightState() {
    const int type = m_type.load(kRelaxed);
    const int64_t seconds = m_seconds.load(kRelaxed);
    if (type == 3 && !platform::CurrentZoneRules().hasDaylightRules) return 0;
    // Each probe reads a moment as local time, then converts the fields back as standard
    // time: the two agree only when standard time was in effect at that moment.
    auto isStandardTime = [](int64_t moment, std::tm* local) {
        std::tm fields{};
        if (!platform::LocalFields(moment, fields)) return true;
        if (local) *local = fields;
        fields.tm_isdst = 0;
        return platform::SecondsFromLocalFields(fields) == moment;
    };
    std::tm local{};
    if (isStandardTime(seconds, &local)) {
        // Standard time now but not an hour ago means that daylight time ended within the last
        // hour.
        if (!isStandardTime(seconds - 3600, nullptr)) return -2;
        // A differing hour shows that mktime moved the requested time: hour 24 is stored as 0 of
        // the next day and gives -1.
        if (type == 2) return local.tm_hour != m_setHour.load(kRelaxed) ? -1 : 0;
        return 0;
    }
    // Daylight time is in effect here; if standard time applies one hour later, this is its last
    // hour.
    return isStandardTime(seconds + 3600, nullptr) ? 2 : 1;
}
