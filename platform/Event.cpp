#include "platform/Event.h"

#include <chrono>
#include <climits>

#include "platform/Futex.h"

namespace platform {

Event::Event(bool manualReset, bool initiallySet) : m_set(initiallySet ? 1 : 0), m_manualReset(manualReset) {}

void Event::Set() {
    if (m_set.exchange(1) == 1) return;
    // Sequentially consistent with the waiter's count-then-look, so a waiter either sees the word
    // set before it sleeps or is counted here and woken.
    if (m_sleepers.load() != 0) FutexWake(m_set, m_manualReset ? INT_MAX : 1);
}

void Event::Reset() { m_set.store(0); }

bool Event::TakeSet() {
    if (m_manualReset) return m_set.load() == 1;
    uint32_t set = 1;
    return m_set.compare_exchange_strong(set, 0);
}

bool Event::Wait(int timeoutMs) {
    if (TakeSet()) return true;
    if (timeoutMs == 0) return false;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    m_sleepers.fetch_add(1);
    bool taken = false;
    while (!(taken = TakeSet())) {
        int64_t waitNs = -1;
        if (timeoutMs > 0) {
            waitNs = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
            if (waitNs <= 0) break;
        }
        FutexWait(m_set, 0, waitNs);
    }
    m_sleepers.fetch_sub(1);
    return taken;
}

}  // namespace platform
