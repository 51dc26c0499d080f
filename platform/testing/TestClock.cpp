/*
 * Supplies hand-moved time through the process's clock source, holding both clocks in atomics so
 * that threads can read them while a test moves them.
 */
#include "platform/testing/TestClock.h"

#include "platform/CalendarTime.h"
#include "platform/Clock.h"

namespace platform {

namespace {

int64_t HostWallMilliseconds() {
    const WallClockReading now = WallClockNow();
    // Both parts come from one reading: 12 s and 345 ms give 12345.
    return now.seconds * 1000 + now.milliseconds;
}

}  // namespace

// The arguments are read before the other constructor installs this object, so they come from the
// source in use until then.
TestClock::TestClock() : TestClock(platform::MonotonicNanoseconds() / 1000000u, HostWallMilliseconds()) {}

TestClock::TestClock(uint64_t monotonicMs, int64_t wallMs)
    : m_monotonicNs(monotonicMs * 1000000u), m_wallMs(wallMs), m_previous(InstallClockSource(this)) {}

TestClock::~TestClock() { InstallClockSource(m_previous); }

void TestClock::Advance(int64_t ms) {
    // Two separate steps: another thread may see the monotonic clock moved and the wall clock not
    // yet.
    m_monotonicNs.fetch_add(static_cast<uint64_t>(ms) * 1000000u);
    m_wallMs.fetch_add(ms);
}

void TestClock::SetWall(int64_t wallMs) { m_wallMs.store(wallMs); }

uint64_t TestClock::MonotonicNanoseconds() { return m_monotonicNs.load(); }

int64_t TestClock::WallMilliseconds() { return m_wallMs.load(); }

}  // namespace platform
