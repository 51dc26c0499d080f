/*
 * Forwards time operations from a handle to the body that GetBody() returns, and supplies a fixed
 * answer when there is none. Callers therefore need no null test of their own, but they have to
 * know the fallbacks, because some of them are also ordinary results. The arithmetic, locking and
 * calendar conversion happen in the body's overrides of the same virtual methods.
 */
#include "framework/base/BaseTime.h"

BaseTime& BaseTime::operator=(const BaseTime& h) {
    CopyAssign(h);
    return *this;
}

// Without a body all five tests answer false, so a false IsLess does not imply that IsGreaterEqual
// is true.
bool BaseTime::IsLess(const BaseTime& other) { return GetBody() && GetBody()->IsLess(other); }
bool BaseTime::IsGreater(const BaseTime& other) { return GetBody() && GetBody()->IsGreater(other); }
bool BaseTime::IsEqual(const BaseTime& other) { return GetBody() && GetBody()->IsEqual(other); }
bool BaseTime::IsLessEqual(const BaseTime& other) { return GetBody() && GetBody()->IsLessEqual(other); }
bool BaseTime::IsGreaterEqual(const BaseTime& other) { return GetBody() && GetBody()->IsGreaterEqual(other); }

BaseString BaseTime::GetString(int mode) { return GetBody() ? GetBody()->GetString(mode) : BaseString(""); }

int BaseTime::SetCurrentTime() { return GetBody() ? GetBody()->SetCurrentTime() : 1; }

int BaseTime::SetString(const BaseString& text, int type) {
    return GetBody() ? GetBody()->SetString(text, type) : 1;
}

int BaseTime::SetTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                      int type) {
    return GetBody() ? GetBody()->SetTime(year, month, day, hour, minute, second, millisecond, type) : 1;
}

int BaseTime::AddMilliSecond(int count) { return GetBody() ? GetBody()->AddMilliSecond(count) : 1; }
int BaseTime::AddSecond(int count) { return GetBody() ? GetBody()->AddSecond(count) : 1; }
int BaseTime::AddMinute(int count) { return GetBody() ? GetBody()->AddMinute(count) : 1; }
int BaseTime::AddHour(int count) { return GetBody() ? GetBody()->AddHour(count) : 1; }
int BaseTime::AddDay(int count) { return GetBody() ? GetBody()->AddDay(count) : 1; }

// The fallback 1 is also a genuine difference of one millisecond, so the result alone cannot show
// that the body is absent.
int BaseTime::DiffMilliSecond(const BaseTime& other) {
    return GetBody() ? GetBody()->DiffMilliSecond(other) : 1;
}

int BaseTime::GetYear() { return GetBody() ? GetBody()->GetYear() : 1; }
int BaseTime::GetMonth() { return GetBody() ? GetBody()->GetMonth() : 1; }
int BaseTime::GetDay() { return GetBody() ? GetBody()->GetDay() : 1; }
int BaseTime::GetHour() { return GetBody() ? GetBody()->GetHour() : 1; }
int BaseTime::GetMinute() { return GetBody() ? GetBody()->GetMinute() : 1; }
int BaseTime::GetSecond() { return GetBody() ? GetBody()->GetSecond() : 1; }
int BaseTime::GetMilliSecond() const { return GetBody() ? GetBody()->GetMilliSecond() : 1; }
int BaseTime::GetDayOfWeek() { return GetBody() ? GetBody()->GetDayOfWeek() : 1; }
int BaseTime::GetTimeZone() const { return GetBody() ? GetBody()->GetTimeZone() : 0; }
int BaseTime::GetDaylightState() { return GetBody() ? GetBody()->GetDaylightState() : 0; }
// With no body, -1 here and 1 from GetMilliSecond make GetTimeMs return -1 * 1000 + 1 = -999.
int64_t BaseTime::GetTime() const { return GetBody() ? GetBody()->GetTime() : -1; }

// The fallback -1 reads as "earlier", although IsLess on the same empty handle answers false.
int BaseTime::Compare(const BaseTime& other) { return GetBody() ? GetBody()->Compare(other) : -1; }
