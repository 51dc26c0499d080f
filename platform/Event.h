#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// A Windows event. A manual-reset event stays set until Reset() and releases every waiter; an
// auto-reset event releases one waiter per Set() and is reset by that waiter's successful Wait.
// Setting an event that is already set changes nothing.
//
// One futex word holds the state: bit 0 is "set", the bits above count the threads in a
// blocking Wait. A Set with nobody waiting, and a Wait that finds the event set, make no
// system call and take no lock.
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
    // Takes the event when it is set (clearing it for an auto-reset event); `word` is the last
    // value read and is refreshed on a lost race.
    bool Take(uint32_t& word, uint32_t waiterShare);

    std::atomic<uint32_t> m_word;
    const bool m_manualReset;
};

}  // namespace platform
