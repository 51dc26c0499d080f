#include "platform/CalendarTime.h"

#include <time.h>

#include <mutex>

#include "platform/ClockSource.h"

namespace platform {
namespace {

// The C library's zone state (TZ, the rules read for it, timezone, daylight) is shared by
// the whole process; every use of it here runs under this lock.
std::mutex& ZoneLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

WallClockReading WallClockNow() {
    if (ClockSource* source = InstalledClockSource()) {
        const int64_t ms = source->WallMilliseconds();
        // Floored, so that a time before 1970 keeps its milliseconds within 0..999.
        const int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
        return {seconds, static_cast<int>(ms - seconds * 1000)};
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return {static_cast<int64_t>(now.tv_sec), static_cast<int>(now.tv_nsec / 1000000)};
}

ZoneRules CurrentZoneRules() {
    std::lock_guard<std::mutex> guard(ZoneLock());
    tzset();
    return {timezone, daylight != 0};
}

bool UtcFields(int64_t seconds, std::tm& fields) {
    const time_t t = static_cast<time_t>(seconds);
    std::lock_guard<std::mutex> guard(ZoneLock());
    return gmtime_r(&t, &fields) != nullptr;
}

bool LocalFields(int64_t seconds, std::tm& fields) {
    const time_t t = static_cast<time_t>(seconds);
    std::lock_guard<std::mutex> guard(ZoneLock());
    return localtime_r(&t, &fields) != nullptr;
}

int64_t SecondsFromLocalFields(std::tm& fields) {
    std::lock_guard<std::mutex> guard(ZoneLock());
    return static_cast<int64_t>(mktime(&fields));
}

}  // namespace platform
