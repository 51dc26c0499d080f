#pragma once

#include <cstdint>

#include "framework/base/BaseHandle.h"
#include "framework/base/BaseString.h"

// A time stamp: a value handle over a BaseTimeWin body made by BaseTimeFactory (index 0).
// It holds seconds since 1970-01-01 00:00:00 UTC (64 bits), milliseconds, and the zone
// offset in force when it was set (minutes west of UTC: a zone 9 hours east gives -540).
//
// The 17-digit text "%04d%02d%02d%02d%02d%02d%03d" (year .. milliseconds; a stored
// millisecond value of 1000 or more prints as 999) is read in one of four modes:
//   0 UTC; 1 local standard time of the stored zone (the form of every time stamp in
//   messages and records); 2 the C library's local time with its daylight-saving rules
//   for that date; 3 local daylight-saving time when the zone has daylight-saving rules
//   at all, else as mode 1.
// Types, how the time was last set: 0 fields given as UTC, 1 as local standard time, 2 as
// local time (the C library decides on daylight saving), 3 as local daylight-saving time,
// 4 read from the clock, 5 computed.
//
// Setters answer 0 for success and 1 for failure; the body mutex (2000 ms) is the only
// thing that can fail besides mktime. The calendar getters read the local standard time
// of the stored zone. Without body every operation answers the default noted.
class BaseTime : public BaseHandle<BaseTime> {
public:
    using Family = BaseHandle<BaseTime>;

    // A new stamp (kHandleNewValue: a value handle, kHandleReference: a reference handle,
    // kHandleNull: no body) holding the current time plus offset milliseconds.
    explicit BaseTime(int offset = 0, int typeIndex = 0, BaseHandleHow how = kHandleNewValue)
        : Family(offset, typeIndex, how) {}
    BaseTime(const BaseTime& h) : Family(h) {}
    BaseTime(const BaseTime& h, BaseHandleHow how) : Family(h, how) {}
    BaseTime(BaseTime&& h) noexcept : Family(std::move(h)) {}

    // Copies the value: seconds, milliseconds and zone, as type 5.
    virtual BaseTime& operator=(const BaseTime& h);

    // Comparisons; false without body or when the body mutex cannot be taken.
    virtual bool IsLess(const BaseTime& other);
    virtual bool IsGreater(const BaseTime& other);
    virtual bool IsEqual(const BaseTime& other);
    virtual bool IsLessEqual(const BaseTime& other);
    virtual bool IsGreaterEqual(const BaseTime& other);
    // The 17-digit text in the mode's reading; "" without body, a null string when the
    // body mutex cannot be taken, "" for a mode other than 0..3.
    virtual BaseString GetString(int mode);
    virtual int SetCurrentTime();
    // Exactly 17 characters, cut 4-2-2-2-2-2-3 and read with atol; then SetTime.
    virtual int SetString(const BaseString& text, int type);
    // Fields normalised by mktime (month 13 is January of the next year); the millisecond
    // value is stored without a range test. A failed mktime leaves the time unchanged.
    virtual int SetTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                        int type);
    virtual int AddMilliSecond(int count);
    virtual int AddSecond(int count);
    virtual int AddMinute(int count);
    virtual int AddHour(int count);
    virtual int AddDay(int count);
    // This minus other in milliseconds, saturated to the int range; 1 without body.
    virtual int DiffMilliSecond(const BaseTime& other);
    // Calendar fields of the local standard time of the stored zone; 1 without body.
    virtual int GetYear();
    virtual int GetMonth();
    virtual int GetDay();
    virtual int GetHour();
    virtual int GetMinute();
    virtual int GetSecond();
    virtual int GetMilliSecond() const;
    // 0 = Sunday .. 6 = Saturday.
    virtual int GetDayOfWeek();
    // Minutes west of UTC; 0 without body.
    virtual int GetTimeZone() const;
    // 0 standard time, 1 daylight time, 2 its last hour, -2 the first hour after it ended,
    // -1 (type 2 only) a local time whose hour did not survive the conversion; 0 without
    // body.
    virtual int GetDaylightState();
    // Seconds since 1970; -1 without body.
    virtual int64_t GetTime() const;
    // Milliseconds since 1970 (GetTime() * 1000 + GetMilliSecond()): the time as one ordered key.
    int64_t GetTimeMs() const { return GetTime() * 1000 + GetMilliSecond(); }
    // -1 earlier, 0 equal, 1 later; -2 when the body mutex cannot be taken; -1 without body.
    virtual int Compare(const BaseTime& other);

protected:
    explicit BaseTime(BaseBodyTag) : Family(BaseBodyTag{}) {}
};

using BaseTimeFactory = BaseFactory<BaseTime>;
