#include "platform/TimedMutex.h"

#include <chrono>

namespace platform {

bool TimedMutex::Lock(int timeoutMs) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock lock(m_state);
    if (m_owner == self) {
        ++m_levels;
        return true;
    }
    const auto free = [this] { return m_levels == 0; };
    if (timeoutMs < 0) {
        m_released.wait(lock, free);
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        if (!m_released.wait_until(lock, deadline, free)) return false;
    }
    m_owner = self;
    m_levels = 1;
    return true;
}

bool TimedMutex::TryLock() { return Lock(0); }

void TimedMutex::Unlock() {
    std::lock_guard lock(m_state);
    if (m_owner != std::this_thread::get_id() || --m_levels != 0) return;
    m_owner = std::thread::id();
    m_released.notify_one();
}

bool TimedMutex::IsOwnedByCurrentThread() const {
    std::lock_guard lock(m_state);
    return m_owner == std::this_thread::get_id();
}

}  // namespace platform
