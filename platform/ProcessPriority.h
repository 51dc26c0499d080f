#pragma once

#include <cstdint>

namespace platform {

// The Windows process priority classes.
enum class PriorityClass { kIdle, kNormal, kHigh, kRealtime };

// Sets the calling thread's niceness after the class (idle 19, normal 0, high -10, real-time
// -20); threads created afterwards inherit it, so called before any other thread starts it sets
// the whole process. False when the system refuses (raising needs CAP_SYS_NICE or RLIMIT_NICE).
bool SetProcessPriorityClass(PriorityClass priorityClass);

// The processors this process may run on, one bit per processor as the Windows affinity mask
// (the first 64); 1 when the system does not say.
uint64_t ProcessAffinityMask();

}  // namespace platform
