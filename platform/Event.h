#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// A Windows event. A manual-reset event stays set until Reset() and releases every waiter; an
// auto-reset event releases one waiter per Set() and is reset by that waiter's successful Wait.
// Setting an event that is already set changes nothing.
//
// Cost: Set, Reset and a Wait that finds the event set are one or two atomic operations; a waiter
// sleeps in the kernel on the event's word (futex, timed on the monotonic clock) and Set makes a
// system call only while somebody waits.
class Event {
public:
    Event(bool manualReset, bool initiallySet);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();

    // Waits up to `timeoutMs` milliseconds (less than zero: for ever) for the event to be set.
    // False on time-out; Wait(0) only polls.
    bool Wait(int timeoutMs);

private:
    // Takes the set state as a successful Wait does: true when it was set.
    bool TakeSet();

    // 1 set, 0 not set.
    std::atomic<uint32_t> m_set;
    // Threads inside a sleeping Wait; Set wakes only when there is one.
    std::atomic<uint32_t> m_sleepers{0};
    const bool m_manualReset;
};

}  // namespace platform
