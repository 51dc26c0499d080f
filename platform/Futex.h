#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// Sleeps while `word` holds `expected`, at most `waitNs` nanoseconds (below 0: for ever). It may
// return early or spuriously: the caller looks at the word again.
void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, int64_t waitNs);

// Wakes up to `count` threads sleeping on `word`.
void FutexWake(std::atomic<uint32_t>& word, int count);

}  // namespace platform
