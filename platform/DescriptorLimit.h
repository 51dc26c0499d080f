#pragma once

namespace platform {

// The process's soft limit of open descriptors (one above the highest descriptor it may open);
// -1 when it cannot be read.
long DescriptorLimit();

// Raises the soft limit of open descriptors to the hard limit, which an unprivileged process
// may do; answers the soft limit after the call (-1 when it cannot be read).
long RaiseDescriptorLimit();

}  // namespace platform
