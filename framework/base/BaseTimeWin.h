#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

#include "framework/base/BaseMutexRef.h"
#include "framework/base/BaseTime.h"

// The time-stamp body. Setters, Add operations, DiffMilliSecond, Compare, GetString and
// the locking comparisons hold the body's re-entrant mutex (lock code 0); the calendar
// getters, GetMilliSecond, GetTimeZone, GetTime and GetDaylightState take no lock. The
// fields are atomics so that those getters may run beside a setter on another thread;
// calendar fields are computed per call (one gmtime_r) rather than kept in a cache that
// unlocked readers would race on.
class BaseTimeWin : public BaseTime {
public:
    // The current time plus offset milliseconds (ReInit).
    explicit BaseTimeWin(int offset);

    using BaseTime::operator=;

    BaseTime* NewInstance(int offset) override;
    // Seconds, milliseconds and zone of this stamp, type 5.
    BaseTime* CloneInstance() override;

    bool IsLess(const BaseTime& other) override;
    bool IsGreater(const BaseTime& other) override;
    bool IsEqual(const BaseTime& other) override;
    bool IsLessEqual(const BaseTime& other) override;
    bool IsGreaterEqual(const BaseTime& other) override;
    BaseString GetString(int mode) override;
    int SetCurrentTime() override;
    int SetString(const BaseString& text, int type) override;
    int SetTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                int type) override;
    int AddMilliSecond(int count) override;
    int AddSecond(int count) override;
    int AddMinute(int count) override;
    int AddHour(int count) override;
    int AddDay(int count) override;
    int DiffMilliSecond(const BaseTime& other) override;
    int GetYear() override;
    int GetMonth() override;
    int GetDay() override;
    int GetHour() override;
    int GetMinute() override;
    int GetSecond() override;
    int GetMilliSecond() const override;
    int GetDayOfWeek() override;
    int GetTimeZone() const override;
    int GetDaylightState() override;
    int64_t GetTime() const override;
    int Compare(const BaseTime& other) override;

    // Reads the clock as SetCurrentTime does, then AddMilliSecond(offset) when the offset
    // is not 0; true.
    bool ReInit(int offset);

    int GetType() const { return m_type.load(std::memory_order_relaxed); }

private:
    BaseTimeWin(const BaseTimeWin& source, BaseBodyTag);

    int AddSeconds(int64_t seconds);
    // Broken-down time of seconds - zone x 60 read as UTC: the local standard time of the
    // stored zone.
    std::tm StandardFields() const;

    BaseMutexRef m_mutex;
    std::atomic<int64_t> m_seconds{0};
    std::atomic<uint16_t> m_milliseconds{0};
    std::atomic<int16_t> m_zone{0};
    std::atomic<int16_t> m_daylight{0};  // tm_isdst of the last clock read; informational
    std::atomic<int> m_type{4};
    std::atomic<int> m_setHour{0};
};
