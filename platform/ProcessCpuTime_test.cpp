#include "platform/ProcessCpuTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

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

// A thread's own time grows with its own work only: while another thread spins for 200 ms of its
// own time, a waiting thread uses far less.
TEST(ProcessCpuTimeTest, AThreadsOwnTimeCountsOnlyItsOwnWork) {
    const uint64_t waiterBefore = platform::ThreadCpuTimeMicroseconds();
    uint64_t spun = 0;
    std::thread spinner([&] {
        const uint64_t start = platform::ThreadCpuTimeMicroseconds();
        // Bounded by wall time too, so that a clock that never moves fails instead of hanging.
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             spun < 200000 && std::chrono::steady_clock::now() < until;)
            spun = platform::ThreadCpuTimeMicroseconds() - start;
    });
    spinner.join();
    EXPECT_GE(spun, 200000u);
    EXPECT_LT(platform::ThreadCpuTimeMicroseconds() - waiterBefore, 100000u);
}

}  // namespace
