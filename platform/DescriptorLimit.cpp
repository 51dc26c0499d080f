/*
 * Reads the process's limit of open descriptors and raises the soft limit as far as the hard one.
 */
#include "platform/DescriptorLimit.h"

#include <sys/resource.h>

#include <limits>

namespace platform {

namespace {

long Soft(const rlimit& limit) {
    // RLIM_INFINITY is the largest unsigned value; a plain cast would make it -1, the answer for
    // failure.
    return limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<long>::max() : static_cast<long>(limit.rlim_cur);
}

}  // namespace

long DescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    return Soft(limit);
}

long RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // A refused raise leaves `limit` as read, so the old soft limit is answered.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return Soft(limit);
}

}  // namespace platform
