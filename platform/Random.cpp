#include "platform/Random.h"

#include <sys/random.h>

#include <cerrno>

namespace platform {

bool FillRandom(void* buffer, size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t got = getrandom(out + done, size - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

std::optional<uint32_t> RandomInRange(uint32_t minimum, uint32_t maximum) {
    if (minimum > maximum) return std::nullopt;
    const uint64_t span = static_cast<uint64_t>(maximum) - minimum + 1;
    // Values at or above the largest multiple of span are drawn again, so every result is
    // equally likely; fewer than half of all draws are ever refused.
    const uint64_t limit = (uint64_t{1} << 32) - ((uint64_t{1} << 32) % span);
    for (;;) {
        uint32_t value = 0;
        if (!FillRandom(&value, sizeof(value))) return std::nullopt;
        if (value < limit) return static_cast<uint32_t>(minimum + value % span);
    }
}

}  // namespace platform
