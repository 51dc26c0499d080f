#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace platform {

// An unnamed Windows mutex: re-entrant, with timed waits, owned by the thread that locked it.
// The owner may lock again at once (each Lock needs its Unlock); an Unlock by a thread that does not
// own it does nothing. Waiters are woken one at a time as the mutex is released.
//
// Cost: a lock and an unlock without contention are one atomic operation each; a waiter sleeps in
// the kernel (futex, timed on the monotonic clock) and an unlock makes a system call only while
// somebody waits.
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
    // 0 free, 1 owned, 2 owned and perhaps waited for.
    std::atomic<uint32_t> m_state{0};
    // The owning thread, no thread when free. Only the owner writes it while it owns the mutex,
    // so a thread that reads its own id here owns the mutex.
    std::atomic<std::thread::id> m_owner{};
    // Levels of the owner; touched by the owner only.
    unsigned m_levels = 0;
};

}  // namespace platform
