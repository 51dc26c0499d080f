/*
 * Puts threads to sleep and wakes them through the Linux futex call. The kernel compares the word
 * with expected before sleeping, so a change made just before isn't missed; the private operations
 * work only within one process.
 */
#include "platform/Futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace platform {

void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, int64_t waitNs) {
    timespec relative{};
    timespec* timeout = nullptr;
    if (waitNs >= 0) {
        // Splits the wait: 1500000000 ns becomes 1 s and 500000000 ns.
        relative.tv_sec = static_cast<time_t>(waitNs / 1000000000);
        relative.tv_nsec = static_cast<long>(waitNs % 1000000000);
        timeout = &relative;
    }
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>& word, int count) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

}  // namespace platform
