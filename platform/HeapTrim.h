#pragma once

namespace platform {

// Gives the free memory of the allocator's arenas back to the system (malloc_trim): what the
// threads of a burst freed otherwise stays with their arenas. Walks every arena under its lock, so
// it is for a quiet moment after many frees, never for each one. Thread-safe.
void ReturnFreeHeapMemory();

}  // namespace platform
