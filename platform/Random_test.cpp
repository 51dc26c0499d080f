/*
 * Checks the range, coverage and edge cases of the random draws, and that two filled buffers
 * differ.
 */
#include "platform/Random.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace platform {
namespace {

TEST(RandomTest, DrawsStayInRangeAndCoverIt) {
    std::set<uint32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        std::optional<uint32_t> value = RandomInRange(10, 17);
        ASSERT_TRUE(value.has_value());
        ASSERT_GE(*value, 10u);
        ASSERT_LE(*value, 17u);
        seen.insert(*value);
    }
    EXPECT_EQ(seen.size(), 8u);  // each of the eight values is missed with odds (7/8)^2000
}

TEST(RandomTest, TheFullRangeAndASingleValueWork) {
    // The span here is 2^32, which needs the 64-bit arithmetic in RandomInRange: in 32 bits it
    // would wrap to 0.
    EXPECT_TRUE(RandomInRange(0, 0xffffffffu).has_value());
    EXPECT_EQ(RandomInRange(42, 42), 42u);
    EXPECT_FALSE(RandomInRange(5, 4).has_value());
}

TEST(RandomTest, BuffersAreFilledWithDifferentBytes) {
    std::array<unsigned char, 64> a{};
    std::array<unsigned char, 64> b{};
    ASSERT_TRUE(FillRandom(a.data(), a.size()));
    ASSERT_TRUE(FillRandom(b.data(), b.size()));
    EXPECT_NE(a, b);
    // With size 0 the fill loop never runs, so the null pointer is not touched.
    EXPECT_TRUE(FillRandom(nullptr, 0));
}

}  // namespace
}  // namespace platform
