/*
 * Measures intervals between calls and writes a summary once a period is over. In and Mark add to
 * running sums and, when their call finds the period expired, write the report and start again; no
 * timer runs, so a stop-watch that is no longer called reports nothing more. Both share one period
 * start, so on a stop-watch that uses both, a report of one also restarts the period of the other.
 * Out adds durations, which the report of In prints.
 */
#include "framework/base/BaseStopWatchWin.h"

#include <cstdio>

#include "framework/base/BaseLock.h"
#include "platform/Clock.h"

namespace {

constexpr int kInCode = 1;
constexpr int kOutCode = 2;
constexpr int kMarkCode = 1;
// Whole seconds are compared with this: 10.9 s counts as 10 and waits, 11.0 s reports.
constexpr int kReportPeriodSeconds = 10;

int64_t Now() { return static_cast<int64_t>(platform::MonotonicNanoseconds()); }

// The unsigned steps cut to the low 32 bits whatever the size: 2^32 + 5 gives 5.
int LowBits(__int128 value) { return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

}  // namespace

void BaseStopWatchWin::Statistics::Add(int64_t interval) {
    sum += interval;
    ++count;
    if (interval < minimum) minimum = interval;
    if (interval > maximum) maximum = interval;
}

// Reset puts the period start at the present; left at 0, the first Mark would take the clock's
// whole reading as elapsed time.
BaseStopWatchWin::BaseStopWatchWin(int) : BaseStopWatch(BaseBodyTag{}), m_frequency(1000000000) { Reset(); }

BaseStopWatch* BaseStopWatchWin::NewInstance(int argument) {
    return new (std::nothrow) BaseStopWatchWin(argument);
}

// The clone takes over no name, level or statistics; null when memory runs out.
BaseStopWatch* BaseStopWatchWin::CloneInstance() { return new (std::nothrow) BaseStopWatchWin(0); }

bool BaseStopWatchWin::SetName(const BaseString& name) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(0)) return false;
    m_name = name.ToStdString();
    return m_log.SetName(name);
}

// The caller holds m_mutex, except that nothing is taken here. Setting lastMark gives a position
// not yet passed a defined time, from which the position after it can measure.
void BaseStopWatchWin::ResetMarks(int64_t now) {
    m_periodStart = now;
    for (Position& position : m_positions) {
        position.first = true;
        position.lastMark = now;
        position.own.Clear();
        position.fromPrev.Clear();
    }
}

void BaseStopWatchWin::Reset() {
    BaseLock lock(m_mutex);
    if (!lock.Lock(0)) return;
    ResetMarks(Now());
}

void BaseStopWatchWin::In() {
    if (!Measuring()) return;
    BaseLock lock(m_mutex);
    if (!lock.Lock(kInCode, m_log, "")) return;
    // Read under the lock, so a thread that had to wait cannot bring a time older than m_lastIn,
    // and intervals do not turn negative.
    const int64_t now = Now();
    if (m_firstIn) {
        m_periodStart = now;
        m_firstIn = false;
    } else {
        // Added before the period check, so the closing interval belongs to the report it
        // triggers.
        m_in.Add(now - m_lastIn);
        if ((now - m_periodStart) / m_frequency <= kReportPeriodSeconds) {
            m_lastIn = now;
            return;
        }
        WriteInReport();
        m_periodStart = now;
    }
    // Reached on the first In and after a report; this call is then the start of the next
    // interval.
    m_in.Clear();
    m_inOut.Clear();
    m_lastIn = now;
}

void BaseStopWatchWin::Out() {
    if (!Measuring()) return;
    BaseLock lock(m_mutex);
    if (!lock.Lock(kOutCode, m_log, "")) return;
    // Before the first In, m_lastIn is 0 and the difference would be the clock's whole reading.
    if (m_firstIn) return;
    m_inOut.Add(Now() - m_lastIn);
}

void BaseStopWatchWin::Mark(int position) {
    if (!Measuring() || position < 0 || position >= kPositions) return;
    BaseLock lock(m_mutex);
    if (!lock.Lock(kMarkCode, m_log, "")) return;
    const int64_t now = Now();
    Position& mark = m_positions[position];
    // The first pass after a reset adds no interval of either kind, so own.count is also the
    // number of fromPrev samples.
    if (mark.first) {
        mark.first = false;
    } else {
        mark.own.Add(now - mark.lastMark);
        if (position > 0) {
            // Counted by the position's own count.
            const int64_t sincePrevious = now - m_positions[position - 1].lastMark;
            mark.fromPrev.sum += sincePrevious;
            if (sincePrevious < mark.fromPrev.minimum) mark.fromPrev.minimum = sincePrevious;
            if (sincePrevious > mark.fromPrev.maximum) mark.fromPrev.maximum = sincePrevious;
        }
    }
    mark.lastMark = now;
    if ((now - m_periodStart) / m_frequency > kReportPeriodSeconds) {
        WriteMarkReport();
        ResetMarks(now);
    }
}

int BaseStopWatchWin::Microseconds(int64_t sum, int64_t count) const {
    return LowBits(static_cast<__int128>(sum) * 1000000 / (static_cast<__int128>(count) * m_frequency));
}

double BaseStopWatchWin::Frequency(int average) {
    // An average of 100000 gives 10000000 x 1e-6 = 10.0; one below a microsecond is cut to 0 and
    // must not become the divisor.
    return average > 0 ? static_cast<double>(int64_t{1000000000000} / average) * 1e-6 : 0.0;
}

void BaseStopWatchWin::Report(const char* line) { m_log.Debug(0, BaseString(m_name), line); }

void BaseStopWatchWin::WriteInReport() {
    if (m_in.count == 0) return;
    const int average = Microseconds(m_in.sum, m_in.count);
    const int minimum = Microseconds(m_in.minimum, 1);
    const int maximum = Microseconds(m_in.maximum, 1);
    char line[256];
    // Without an Out in the period there is no duration to average, and dividing by its count
    // would fail.
    if (m_inOut.count == 0) {
        std::snprintf(line, sizeof line, "[In] f=%f ave1=%d min1=%d max1=%d", Frequency(average), average,
                      minimum, maximum);
    } else {
        std::snprintf(line, sizeof line, "[In] f=%f ave1=%d min1=%d max1=%d  [In-Out] ave=%d min=%d max=%d",
                      Frequency(average), average, minimum, maximum, Microseconds(m_inOut.sum, m_inOut.count),
                      Microseconds(m_inOut.minimum, 1), Microseconds(m_inOut.maximum, 1));
    }
    Report(line);
}

void BaseStopWatchWin::WriteMarkReport() {
    for (int i = 0; i < kPositions; ++i) {
        const Statistics& own = m_positions[i].own;
        if (own.count == 0) continue;
        const int average = Microseconds(own.sum, own.count);
        const int minimum = Microseconds(own.minimum, 1);
        const int maximum = Microseconds(own.maximum, 1);
        char line[256];
        // The stretch from i to i + 1 is stored with i + 1 but printed on the line of i. The bound
        // is tested first because position 15 has no successor.
        if (i + 1 < kPositions && m_positions[i + 1].own.count != 0) {
            const Position& next = m_positions[i + 1];
            std::snprintf(line, sizeof line, "[%d] f=%f ave=%d min=%d max=%d  [%d-%d] ave=%d min=%d max=%d",
                          i, Frequency(average), average, minimum, maximum, i, i + 1,
                          Microseconds(next.fromPrev.sum, next.own.count),
                          Microseconds(next.fromPrev.minimum, 1), Microseconds(next.fromPrev.maximum, 1));
        } else {
            std::snprintf(line, sizeof line, "[%d] f=%f ave=%d min=%d max=%d", i, Frequency(average), average,
                          minimum, maximum);
        }
        Report(line);
    }
}
