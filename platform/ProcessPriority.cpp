/*
 * Maps Windows priority classes to niceness, where a lower value means more processor time, and
 * reports the usable processors as a bit mask.
 */
#include "platform/ProcessPriority.h"

#include <sched.h>
#include <sys/resource.h>

namespace platform {

bool SetProcessPriorityClass(PriorityClass priorityClass) {
    int niceness = 0;
    switch (priorityClass) {
        case PriorityClass::kIdle:
            niceness = 19;
            break;
        case PriorityClass::kNormal:
            niceness = 0;
            break;
        case PriorityClass::kHigh:
            niceness = -10;
            break;
        case PriorityClass::kRealtime:
            niceness = -20;
            break;
    }
    // Raising priority with a negative niceness usually needs a privilege; without it the answer
    // is false.
    return setpriority(PRIO_PROCESS, 0, niceness) == 0;
}

uint64_t ProcessAffinityMask() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
    uint64_t mask = 0;
    // Processors 0 and 2 give 5; those from 64 on do not fit the mask.
    for (int cpu = 0; cpu < 64; ++cpu)
        if (CPU_ISSET(cpu, &set)) mask |= uint64_t{1} << cpu;
    // The mask is never 0, so callers can count on at least one processor.
    return mask != 0 ? mask : 1;
}

}  // namespace platform
