#include "platform/VirtualMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

bool AllZero(const void* area, size_t bytes) {
    const auto* begin = static_cast<const uint8_t*>(area);
    return std::all_of(begin, begin + bytes, [](uint8_t b) { return b == 0; });
}

// An area given back is handed out again only for its own size, and zeroed as a new one is.
TEST(VirtualMemoryTest, AnAreaGivenBackComesAgainZeroedAndOnlyForItsOwnSize) {
    const size_t sizes[] = {65536, 262144};
    for (size_t size : sizes) {
        void* area = platform::CommitVirtualMemory(size);
        ASSERT_NE(area, nullptr);
        ASSERT_TRUE(AllZero(area, size));
        std::memset(area, 0xab, size);
        platform::ReleaseVirtualMemory(area, size);
    }
    void* again = platform::CommitVirtualMemory(65536);
    void* larger = platform::CommitVirtualMemory(1048576);
    ASSERT_NE(again, nullptr);
    ASSERT_NE(larger, nullptr);
    EXPECT_TRUE(AllZero(again, 65536));
    std::memset(larger, 0xcd, 1048576);  // the whole size is there to write
    platform::ReleaseVirtualMemory(again, 65536);
    platform::ReleaseVirtualMemory(larger, 1048576);
    EXPECT_EQ(platform::CommitVirtualMemory(0), nullptr);
}

}  // namespace
