#pragma once

#include <cstdint>
#include <ctime>

// Every function is thread-safe: the C library's process-wide zone state is used under one lock.
namespace platform {

// One reading of the real-time clock: whole seconds since 1970-01-01 00:00:00 UTC and the
// milliseconds of that same second. One clock read.
struct WallClockReading {
    int64_t seconds;
    int milliseconds;
};
WallClockReading WallClockNow();

// The C library's view of the local zone after it has read TZ again (tzset): the standard-time
// offset in seconds west of UTC (a zone 9 hours east gives -32400) and whether the zone has
// daylight-saving rules at all, whatever the date.
struct ZoneRules {
    long secondsWest;
    bool hasDaylightRules;
};
ZoneRules CurrentZoneRules();

// Broken-down UTC (gmtime_r) or local time (localtime_r) of a second count; false when the result
// does not fit the fields.
bool UtcFields(int64_t seconds, std::tm& fields);
bool LocalFields(int64_t seconds, std::tm& fields);

// mktime: the fields read as local time (tm_isdst 0 standard, 1 daylight saving, -1 the library
// decides), normalised in place; -1 when they cannot be represented.
int64_t SecondsFromLocalFields(std::tm& fields);

}  // namespace platform
