#include "platform/Event.h"

#include <chrono>

namespace platform {

Event::Event(bool manualReset, bool initiallySet) : m_manualReset(manualReset), m_set(initiallySet) {}

void Event::Set() {
    std::lock_guard lock(m_state);
    if (m_set) return;
    m_set = true;
    if (m_manualReset) {
        m_setSignal.notify_all();
    } else {
        m_setSignal.notify_one();
    }
}

void Event::Reset() {
    std::lock_guard lock(m_state);
    m_set = false;
}

bool Event::Wait(int timeoutMs) {
    std::unique_lock lock(m_state);
    const auto isSet = [this] { return m_set; };
    if (timeoutMs == 0) {
        // A poll: answer at once instead of entering a timed wait whose deadline has passed.
        if (!m_set) return false;
    } else if (timeoutMs < 0) {
        m_setSignal.wait(lock, isSet);
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        if (!m_setSignal.wait_until(lock, deadline, isSet)) return false;
    }
    if (!m_manualReset) m_set = false;
    return true;
}

}  // namespace platform
