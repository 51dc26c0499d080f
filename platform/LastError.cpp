/*
 * Reads errno as it stands, so call it before another library call overwrites it.
 */
#include "platform/LastError.h"

#include <cerrno>

namespace platform {

int GetLastError() { return errno; }

}  // namespace platform
