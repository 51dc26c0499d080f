#pragma once

#include <condition_variable>
#include <mutex>

namespace platform {

// A Windows event. A manual-reset event stays set until Reset() and releases every waiter; an
// auto-reset event releases one waiter per Set() and is reset by that waiter's successful Wait.
// Setting an event that is already set changes nothing.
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
    std::mutex m_state;
    std::condition_variable m_setSignal;
    const bool m_manualReset;
    bool m_set;
};

}  // namespace platform
