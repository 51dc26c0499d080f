/*
 * Counts the small areas in use and ties a remembered heap size to that count, while the memory
 * itself comes from calloc and free. The first Allocate reads the configured size, and the Free
 * that brings the count to zero forgets it. Each Free must therefore match one Allocate, even one
 * that returned null.
 */
#include "framework/base/BaseMemoryHeap.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "framework/base/BaseRegistryValue.h"

namespace {

struct Heap {
    std::mutex mutex;
    int areas = 0;
    size_t initialSize = 0;  // 0: no heap
};

// Never destroyed: blocks may be freed by static destructors at exit.
Heap& TheHeap() {
    static Heap* heap = new Heap;
    return *heap;
}

size_t ConfiguredSize() {
    int megabytes =
        BaseReadRegistryInt32(BaseProgramConfKey(), "heapSize").value_or(BaseMemoryHeap::kDefaultMegabytes);
    // A setting of 1000 gives 256 MB, which is 268435456 bytes; -5 gives 2 MB.
    if (megabytes > BaseMemoryHeap::kMaxMegabytes)
        megabytes = BaseMemoryHeap::kMaxMegabytes;
    else if (megabytes < BaseMemoryHeap::kMinMegabytes)
        megabytes = BaseMemoryHeap::kMinMegabytes;
    return static_cast<size_t>(megabytes) * 1024 * 1024;
}

}  // namespace

void* BaseMemoryHeap::Allocate(size_t bytes) {
    Heap& heap = TheHeap();
    {
        std::lock_guard<std::mutex> guard(heap.mutex);
        if (heap.initialSize == 0) heap.initialSize = ConfiguredSize();
        ++heap.areas;
    }
    return bytes == 0 ? nullptr : std::calloc(1, bytes);
}

void BaseMemoryHeap::Free(void* area) {
    std::free(area);
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> guard(heap.mutex);
    // The test for a positive count keeps a surplus Free from driving it below zero.
    if (heap.areas > 0 && --heap.areas == 0) heap.initialSize = 0;
}

size_t BaseMemoryHeap::InitialSize() {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> guard(heap.mutex);
    return heap.initialSize;
}

int BaseMemoryHeap::AreaCount() {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> guard(heap.mutex);
    return heap.areas;
}
