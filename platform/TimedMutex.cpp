/*
 * Builds a re-entrant, timed mutex on one futex word. Lock tries to turn 0 into 1; a thread that
 * fails sets the word to 2 and sleeps until its own exchange answers 0. Unlock by the owner lowers
 * the level count and, at the last level, clears the owner before it frees the word, waking one
 * sleeper if the word was 2.
 */
#include "platform/TimedMutex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace platform {

namespace {

// Sleeps while *word holds `expected`, at most `waitNs` (below 0: for ever). Spurious returns are
// fine: the caller looks at the word again.
void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, int64_t waitNs) {
    timespec relative{};
    timespec* timeout = nullptr;
    if (waitNs >= 0) {
        relative.tv_sec = static_cast<time_t>(waitNs / 1000000000);
        relative.tv_nsec = static_cast<long>(waitNs % 1000000000);
        timeout = &relative;
    }
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
}

void FutexWakeOne(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

bool TimedMutex::Lock(int timeoutMs) {
    const std::thread::id self = std::this_thread::get_id();
    // Relaxed is enough: a thread stores only its own id, so no other thread can make this
    // comparison true.
    if (m_owner.load(std::memory_order_relaxed) == self) {
        ++m_levels;
        return true;
    }
    uint32_t state = 0;
    if (!m_state.compare_exchange_strong(state, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        if (timeoutMs == 0) return false;
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
        // Marked as waited for before sleeping, so that the owner's unlock wakes a sleeper.
        if (state != 2) state = m_state.exchange(2, std::memory_order_acquire);
        while (state != 0) {
            int64_t waitNs = -1;
            if (timeoutMs > 0) {
                waitNs = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
                if (waitNs <= 0) return false;
            }
            FutexWait(m_state, 2, waitNs);
            // Takes the mutex with 2 rather than 1, as others may still sleep. At worst this costs
            // one needless wake; with 1 the next unlock would leave them asleep.
            state = m_state.exchange(2, std::memory_order_acquire);
        }
    }
    m_owner.store(self, std::memory_order_relaxed);
    m_levels = 1;
    return true;
}

bool TimedMutex::TryLock() { return Lock(0); }

void TimedMutex::Unlock() {
    if (m_owner.load(std::memory_order_relaxed) != std::this_thread::get_id() || --m_levels != 0) return;
    // Must come before the word is freed: a new owner may store its id right after that, and a
    // later clear would wipe it out.
    m_owner.store(std::thread::id(), std::memory_order_relaxed);
    if (m_state.exchange(0, std::memory_order_release) == 2) FutexWakeOne(m_state);
}

bool TimedMutex::IsOwnedByCurrentThread() const {
    return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

}  // namespace platform
