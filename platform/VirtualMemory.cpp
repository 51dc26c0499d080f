#include "platform/VirtualMemory.h"

#include <sys/mman.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace platform {
namespace {

// The areas given back and kept, by size.
struct KeptAreas {
    std::mutex mutex;
    std::map<size_t, std::vector<void*>> bySize;
    size_t bytes = 0;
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
    if (kept.bytes + bytes > kKeptVirtualMemoryBytes) return false;
    kept.bySize[bytes].push_back(area);
    kept.bytes += bytes;
    return true;
}

}  // namespace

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
