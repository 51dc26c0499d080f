#pragma once

namespace platform {

// The calling thread's code of the last failed system call (errno), what GetLastError answers on
// Windows; for traces only, its value is the host's. Costs nothing.
int GetLastError();

}  // namespace platform
