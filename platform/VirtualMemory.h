#pragma once

#include <cstddef>

namespace platform {

// Committed, zero-filled, read-write memory straight from the kernel, for large areas that
// should not sit in the allocator's arenas. Null when the area cannot be had. One mmap, or an area
// of the same size given back earlier, zeroed again (one memset).
void* CommitVirtualMemory(size_t bytes);

// Gives an area of CommitVirtualMemory back; `bytes` is the size it was committed with. Areas are
// kept for reuse while those kept hold at most kKeptVirtualMemoryBytes; beyond that, one munmap.
// Null does nothing. Giving areas back to the kernel one by one is what costs: each munmap in a
// process with many threads interrupts every processor that runs one of them (a recorder gives
// back thousands of 65536-byte frame areas every five seconds). Thread-safe.
void ReleaseVirtualMemory(void* area, size_t bytes);

inline constexpr size_t kKeptVirtualMemoryBytes = size_t{512} << 20;

}  // namespace platform
