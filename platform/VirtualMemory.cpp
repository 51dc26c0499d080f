#include "platform/VirtualMemory.h"

#include <sys/mman.h>

namespace platform {

void* CommitVirtualMemory(size_t bytes) {
    if (bytes == 0) return nullptr;
    void* area = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return area == MAP_FAILED ? nullptr : area;
}

void ReleaseVirtualMemory(void* area, size_t bytes) {
    if (area != nullptr) munmap(area, bytes);
}

}  // namespace platform
