#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

// An unnamed Windows mutex: re-entrant, with timed waits, owned by the thread that locked it.
// The owner may lock again at once (each Lock needs its Unlock); an Unlock by a thread that does not
// own it does nothing. Waiters are woken one at a time as the mutex is released.
class TimedMutex {
public:
    TimedMutex() = default;
    TimedMutex(const TimedMutex&) = delete;
    TimedMutex& operator=(const TimedMutex&) = delete;

    // Waits up to `timeoutMs` milliseconds (less than zero: for ever) to own the mutex. True when the
    // caller owns it, at once when it already did (one more level then).
    bool Lock(int timeoutMs);

    // Lock(0): true when the caller owns it without waiting.
    bool TryLock();

    // Releases one level when the caller owns the mutex; does nothing otherwise.
    void Unlock();

    bool IsOwnedByCurrentThread() const;

private:
    mutable std::mutex m_state;
    std::condition_variable m_released;
    std::thread::id m_owner;  // no thread when free
    unsigned m_levels = 0;
};

}  // namespace platform
