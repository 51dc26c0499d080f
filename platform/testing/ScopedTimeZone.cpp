/*
 * Sets TZ for the whole process and calls tzset after each change, since the C library keeps the
 * zone it last read; the value to restore is saved once, before the first change.
 */
#include "platform/testing/ScopedTimeZone.h"

#include <stdlib.h>
#include <time.h>

namespace platform {

ScopedTimeZone::ScopedTimeZone(const std::string& zone) {
    if (const char* previous = getenv("TZ")) m_previous = previous;
    Set(zone);
}

ScopedTimeZone::~ScopedTimeZone() {
    if (m_previous) {
        setenv("TZ", m_previous->c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

void ScopedTimeZone::Set(const std::string& zone) {
    setenv("TZ", zone.c_str(), 1);
    tzset();
}

}  // namespace platform
