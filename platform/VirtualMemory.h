#pragma once

#include <cstddef>

namespace platform {

// Committed, zero-filled, read-write memory straight from the kernel, for large areas that
// should not sit in the allocator's arenas. Null when the area cannot be had. One mmap.
void* CommitVirtualMemory(size_t bytes);

// Gives an area of CommitVirtualMemory back; `bytes` is the size it was committed with.
// Null does nothing. One munmap.
void ReleaseVirtualMemory(void* area, size_t bytes);

}  // namespace platform
