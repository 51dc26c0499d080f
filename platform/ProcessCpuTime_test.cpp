#include "platform/ProcessCpuTime.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(ProcessCpuTimeTest, UserAndSystemTicksAreAddedAndTheNameMayHoldBlanksAndParentheses) {
    const struct {
        const char* text;
        long ticksPerSecond;
        std::optional<uint64_t> micros;
    } cases[] = {
        {"42 (tarq.testsvc) S 1 42 42 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 9 0", 100, 3000000},
        {"7 (a) b) c) R 1 7 7 0 -1 0 0 0 0 0 3 1 0 0", 1000, 4000},
        {"7 (short) R 1 7 7 0 -1 0 0 0 0 0 3", 100, std::nullopt},       // no stime
        {"7 (bad) R 1 7 7 0 -1 0 0 0 0 0 x 1", 100, std::nullopt},       // not a number
        {"no name field", 100, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::ParseProcessCpuTime(c.text, c.ticksPerSecond), c.micros) << c.text;
}

TEST(ProcessCpuTimeTest, ALiveProcessIsReadAndAMissingOneIsNot) {
    EXPECT_TRUE(platform::ProcessCpuTimeMicroseconds(1).has_value());
    EXPECT_FALSE(platform::ProcessCpuTimeMicroseconds(-5).has_value());
}

}  // namespace
