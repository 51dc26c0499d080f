#include "platform/Event.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace platform {
namespace {

constexpr uint32_t kSet = 1;
constexpr uint32_t kWaiter = 2;

uint32_t* Address(std::atomic<uint32_t>& word) { return reinterpret_cast<uint32_t*>(&word); }

void Wake(std::atomic<uint32_t>& word, int count) {
    syscall(SYS_futex, Address(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// Sleeps while the word still holds `expected`, until the absolute monotonic `deadline` (none:
// for ever); false only when the deadline has passed.
bool Sleep(std::atomic<uint32_t>& word, uint32_t expected, const timespec* deadline) {
    const long result = syscall(SYS_futex, Address(word), FUTEX_WAIT_BITSET_PRIVATE, expected, deadline, nullptr,
                                FUTEX_BITSET_MATCH_ANY);
    return result == 0 || errno != ETIMEDOUT;
}

timespec DeadlineAfter(int timeoutMs) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    return deadline;
}

}  // namespace

Event::Event(bool manualReset, bool initiallySet) : m_word(initiallySet ? kSet : 0), m_manualReset(manualReset) {}

void Event::Set() {
    // Read before the exchange: a waiter released by it may return and destroy the event at
    // once, so after it only the word's address is used (a wake on it is harmless).
    const int released = m_manualReset ? INT_MAX : 1;
    std::atomic<uint32_t>& address = m_word;
    uint32_t word = m_word.load();
    do {
        if (word & kSet) return;
    } while (!m_word.compare_exchange_weak(word, word | kSet));
    // A waiter that counted itself after the exchange sees the bit before it sleeps.
    if (word >= kWaiter) Wake(address, released);
}

void Event::Reset() { m_word.fetch_and(~kSet); }

bool Event::Take(uint32_t& word, uint32_t waiterShare) {
    while (word & kSet) {
        const uint32_t taken = (m_manualReset ? word : word & ~kSet) - waiterShare;
        if (m_word.compare_exchange_weak(word, taken)) return true;
    }
    return false;
}

bool Event::Wait(int timeoutMs) {
    uint32_t word = m_word.load();
    if (Take(word, 0)) return true;
    if (timeoutMs == 0) return false;
    timespec deadline{};
    if (timeoutMs > 0) deadline = DeadlineAfter(timeoutMs);
    word = m_word.fetch_add(kWaiter) + kWaiter;
    for (;;) {
        // Taking the event and leaving the waiters' count are one exchange.
        if (Take(word, kWaiter)) return true;
        if (!Sleep(m_word, word, timeoutMs > 0 ? &deadline : nullptr)) {
            word = m_word.load();
            if (Take(word, kWaiter)) return true;
            m_word.fetch_sub(kWaiter);
            return false;
        }
        word = m_word.load();
    }
}

}  // namespace platform
