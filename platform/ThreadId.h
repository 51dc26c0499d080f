#pragma once

#include <cstdint>

namespace platform {

// The calling thread's system-wide id, as logs show it; the main thread's equals the process id.
// One system call.
uint32_t CurrentThreadId();

}  // namespace platform
