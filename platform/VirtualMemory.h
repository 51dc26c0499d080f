#pragma once

#include <cstddef>

namespace platform {

// Committed, zero-filled, read-write memory straight from the kernel, for large areas that
// should not sit in the allocator's arenas. Null when the area cannot be had. One mmap, or an area
// of the same size given back earlier, zeroed again (one memset).
void* CommitVirtualMemory(size_t bytes);

// Gives an area of CommitVirtualMemory back; `bytes` is the size it was committed with. Areas are
// kept for reuse while those kept hold at most the kept limit; beyond that, one munmap.
// Null does nothing. Giving areas back to the kernel one by one is what costs: each munmap in a
// process with many threads interrupts every processor that runs one of them (a recorder gives
// back thousands of 65536-byte frame areas every five seconds). Thread-safe.
void ReleaseVirtualMemory(void* area, size_t bytes);

// The kept limit until SetKeptVirtualMemoryLimit changes it.
inline constexpr size_t kKeptVirtualMemoryBytes = size_t{512} << 20;

// Sets the kept limit; areas kept beyond a lowered limit go back to the system at once (one munmap
// each). Thread-safe.
void SetKeptVirtualMemoryLimit(size_t bytes);
// The bytes of the areas kept now.
size_t KeptVirtualMemoryBytes();

// Gives back to the system (one munmap each) the kept areas that stayed kept since the previous
// call: of a size committed again meanwhile, those never reached (the fewest kept since,
// the earliest given back); of a size that was not, all. Called at a steady period, it lets the
// areas of a burst go once the burst is over, and keeps what steady use takes within a period.
// The bytes given back. Thread-safe.
size_t DecayKeptVirtualMemory();

}  // namespace platform
