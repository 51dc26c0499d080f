#pragma once

namespace platform {

// The number of threads the process has now, as the system counts them; -1 when it cannot tell.
// Costs one directory listing.
int ProcessThreadCount();

}  // namespace platform
