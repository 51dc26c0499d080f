/*
 * Asks the kernel on each call and keeps nothing cached.
 */
#include "platform/ThreadId.h"

#include <unistd.h>

namespace platform {

uint32_t CurrentThreadId() { return static_cast<uint32_t>(gettid()); }

}  // namespace platform
