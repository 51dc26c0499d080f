#include "platform/VirtualMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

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

// What is kept never exceeds the limit, and lowering the limit gives the surplus back at once.
TEST(VirtualMemoryTest, KeptAreasStayWithinTheLimitAndALoweredLimitGivesTheRestBack) {
    constexpr size_t kArea = 262144;
    platform::SetKeptVirtualMemoryLimit(0);
    platform::SetKeptVirtualMemoryLimit(3 * kArea);
    void* areas[5];
    for (void*& area : areas) {
        area = platform::CommitVirtualMemory(kArea);
        ASSERT_NE(area, nullptr);
    }
    for (void* area : areas) platform::ReleaseVirtualMemory(area, kArea);
    EXPECT_EQ(platform::KeptVirtualMemoryBytes(), 3 * kArea);
    platform::SetKeptVirtualMemoryLimit(kArea);
    EXPECT_EQ(platform::KeptVirtualMemoryBytes(), kArea);
    platform::SetKeptVirtualMemoryLimit(0);
    EXPECT_EQ(platform::KeptVirtualMemoryBytes(), 0u);
    platform::SetKeptVirtualMemoryLimit(platform::kKeptVirtualMemoryBytes);
}

// A decay gives back the areas that stayed kept since the decay before: of a size taken meanwhile
// those below the fewest kept since, of a size nothing took all of them.
TEST(VirtualMemoryTest, ADecayGivesBackTheAreasThatStayedKeptSinceTheOneBefore) {
    constexpr size_t kArea = 262144;
    platform::SetKeptVirtualMemoryLimit(0);
    platform::SetKeptVirtualMemoryLimit(platform::kKeptVirtualMemoryBytes);
    EXPECT_EQ(platform::DecayKeptVirtualMemory(), 0u);
    auto commit = [](size_t count) {
        std::vector<void*> areas(count);
        for (void*& area : areas) area = platform::CommitVirtualMemory(kArea);
        return areas;
    };
    auto release = [](const std::vector<void*>& areas) {
        for (void* area : areas) platform::ReleaseVirtualMemory(area, kArea);
    };
    release(commit(4));
    // One taken, none kept through the whole period.
    const std::vector<void*> taken = commit(1);
    EXPECT_EQ(platform::DecayKeptVirtualMemory(), 0u);
    release(taken);
    // Two taken and given back again: the other two stayed.
    release(commit(2));
    EXPECT_EQ(platform::KeptVirtualMemoryBytes(), 4 * kArea);
    EXPECT_EQ(platform::DecayKeptVirtualMemory(), 2 * kArea);
    EXPECT_EQ(platform::KeptVirtualMemoryBytes(), 2 * kArea);
    EXPECT_EQ(platform::DecayKeptVirtualMemory(), 2 * kArea);
    EXPECT_EQ(platform::KeptVirtualMemoryBytes(), 0u);
    // The areas given back were unmapped, not handed out again.
    const std::vector<void*> fresh = commit(1);
    EXPECT_EQ(platform::KeptVirtualMemoryBytes(), 0u);
    release(fresh);
    platform::DecayKeptVirtualMemory();
}

}  // namespace
