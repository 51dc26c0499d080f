#include "platform/VirtualMemory.h"

#include <sys/mman.h>

#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {
namespace {

// The areas given back and kept, by size.
struct KeptAreas {
    std::mutex mutex;
    std::map<size_t, std::vector<void*>> bySize;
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
    auto found = kept.bySize.find(bytes);
    if (found == kept.bySize.end() || found->second.empty()) return nullptr;
    void* area = found->second.back();
    found->second.pop_back();
    kept.bytes -= bytes;
    return area;
}

bool Keep(void* area, size_t bytes) {
    KeptAreas& kept = Kept();
    std::lock_guard<std::mutex> guard(kept.mutex);
    if (kept.bytes + bytes > kept.limit) return false;
    kept.bySize[bytes].push_back(area);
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
            while (!size->second.empty() && kept.bytes > bytes) {
                surplus.emplace_back(size->second.back(), size->first);
                size->second.pop_back();
                kept.bytes -= size->first;
            }
        }
    }
    for (const auto& [area, size] : surplus) munmap(area, size);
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
