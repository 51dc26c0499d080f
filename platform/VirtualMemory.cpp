#include "platform/VirtualMemory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {
namespace {

// The kept areas of one size, the last given back on top.
struct SizeStack {
    std::vector<void*> areas;
    // The bottom areas that stayed kept since the last decay, and whether one of the size was asked
    // for (kept or not).
    size_t untouched = 0;
    bool taken = false;

    void* Pop() {
        void* area = areas.back();
        areas.pop_back();
        untouched = std::min(untouched, areas.size());
        return area;
    }
};

// The areas given back and kept, by size.
struct KeptAreas {
    std::mutex mutex;
    std::map<size_t, SizeStack> bySize;
    size_t bytes = 0;
    size_t limit = kKeptVirtualMemoryBytes;
};

KeptAreas& Kept() {
    static KeptAreas* const kept = new KeptAreas;  // never destroyed: areas may go back at exit
    return *kept;
}

void* TakeKept(size_t bytes) {
    KeptAreas& kept = Kept();
    std::lock_guard<std::mutex> guard(kept.mutex);
    SizeStack& stack = kept.bySize[bytes];
    stack.taken = true;
    if (stack.areas.empty()) return nullptr;
    kept.bytes -= bytes;
    return stack.Pop();
}

bool Keep(void* area, size_t bytes) {
    KeptAreas& kept = Kept();
    std::lock_guard<std::mutex> guard(kept.mutex);
    if (kept.bytes + bytes > kept.limit) return false;
    kept.bySize[bytes].areas.push_back(area);
    kept.bytes += bytes;
    return true;
}

}  // namespace

void SetKeptVirtualMemoryLimit(size_t bytes) {
    // Areas beyond the new limit, largest first, are unmapped after the lock is let go.
    std::vector<std::pair<void*, size_t>> surplus;
    {
        KeptAreas& kept = Kept();
        std::lock_guard<std::mutex> guard(kept.mutex);
        kept.limit = bytes;
        for (auto size = kept.bySize.rbegin(); size != kept.bySize.rend() && kept.bytes > bytes; ++size) {
            while (!size->second.areas.empty() && kept.bytes > bytes) {
                surplus.emplace_back(size->second.Pop(), size->first);
                kept.bytes -= size->first;
            }
        }
    }
    for (const auto& [area, size] : surplus) munmap(area, size);
}

size_t DecayKeptVirtualMemory() {
    // The unused areas are unmapped after the lock is let go.
    std::vector<std::pair<void*, size_t>> unused;
    size_t bytes = 0;
    {
        KeptAreas& kept = Kept();
        std::lock_guard<std::mutex> guard(kept.mutex);
        for (auto& [size, stack] : kept.bySize) {
            const size_t count = stack.taken ? stack.untouched : stack.areas.size();
            for (size_t i = 0; i < count; ++i) unused.emplace_back(stack.areas[i], size);
            stack.areas.erase(stack.areas.begin(), stack.areas.begin() + static_cast<std::ptrdiff_t>(count));
            stack.untouched = stack.areas.size();
            stack.taken = false;
            bytes += count * size;
        }
        kept.bytes -= bytes;
    }
    for (const auto& [area, size] : unused) munmap(area, size);
    return bytes;
}

size_t KeptVirtualMemoryBytes() {
    KeptAreas& kept = Kept();
    std::lock_guard<std::mutex> guard(kept.mutex);
    return kept.bytes;
}

void* CommitVirtualMemory(size_t bytes) {
    if (bytes == 0) return nullptr;
    if (void* area = TakeKept(bytes)) return std::memset(area, 0, bytes);
    void* area = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return area == MAP_FAILED ? nullptr : area;
}

void ReleaseVirtualMemory(void* area, size_t bytes) {
    if (area == nullptr || Keep(area, bytes)) return;
    munmap(area, bytes);
}

}  // namespace platform
