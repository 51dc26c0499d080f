#pragma once

#include <climits>
#include <cstdint>

// The fixed-rate schedule of a worker thread on the 32-bit millisecond tick count, which
// wraps: all arithmetic is unsigned and compares differences only. The next due time
// advances by exactly one period per call, so calls do not drift; a late call is followed
// by calls 1 ms apart until the schedule is caught up, and only a call that lasts a whole
// period or more re-bases it on its end.
class BaseThreadSchedule {
public:
    // The first wait, or one after a restart: the next call is due `wait` ms after now
    // (negative counts as 0).
    void Begin(uint32_t now, int wait) {
        m_wait = wait > 0 ? wait : 0;
        m_next = now + static_cast<uint32_t>(m_wait);
    }

    // After a call that began at `start` and ended at `now`, with the period P (negative
    // counts as 0): a call shorter than P moves the due time on by P and waits until then,
    // or 1 ms when that is more than 4 x P away (the due time lies in the past); a call of
    // P or more makes the next call due P after its end and waits 1 ms.
    void AfterCall(uint32_t start, uint32_t now, int period) {
        const uint32_t p = period > 0 ? static_cast<uint32_t>(period) : 0;
        if (now - start < p) {
            m_next += p;
            const uint32_t wait = m_next - now;
            m_wait = static_cast<uint64_t>(wait) > 4ull * p
                         ? 1
                         : static_cast<int>(wait > INT_MAX ? INT_MAX : wait);
        } else {
            m_next = now + p;
            m_wait = 1;
        }
    }

    // How long to wait before the next call, in ms.
    int Wait() const { return m_wait; }
    // The tick count at which the next call is due.
    uint32_t Next() const { return m_next; }

private:
    uint32_t m_next = 0;
    int m_wait = 0;
};
