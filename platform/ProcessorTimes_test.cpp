/*
 * Checks the /proc/stat parser on fixed texts and then the reader on the live file. The parser
 * cases cover the sum, the four-field minimum and the refusals; the live case takes one sample and
 * reads on until the total has moved.
 */
#include "platform/ProcessorTimes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace platform {
namespace {

TEST(ProcessorTimesTest, SumsTheAggregateLineWithoutGuestTime) {
    const std::optional<ProcessorTimes> times =
        ParseProcessorTimes("cpu  100 2 30 4000 5 6 7 8 900 1000\ncpu0 1 2 3 4 5 6 7 8 9 10\n");
    ASSERT_TRUE(times.has_value());
    // Idle is 4000 plus the 5 of iowait. The total stops after the eighth field, so 900 and 1000
    // stay out, and the cpu0 line lies behind the first line feed.
    EXPECT_EQ(times->idle, 4005u);
    EXPECT_EQ(times->total, 100u + 2 + 30 + 4000 + 5 + 6 + 7 + 8);
}

TEST(ProcessorTimesTest, OldKernelsWithFourFieldsAreRead) {
    const std::optional<ProcessorTimes> times = ParseProcessorTimes("cpu 1 2 3 4");
    ASSERT_TRUE(times.has_value());
    // Without an iowait field idle is the fourth number alone.
    EXPECT_EQ(times->idle, 4u);
    EXPECT_EQ(times->total, 10u);
}

TEST(ProcessorTimesTest, MalformedLinesAreRefused) {
    for (const char* text : {"", "cpu0 1 2 3 4 5", "cpu 1 2 3", "cpu 1 2 x 4", "cpu 1 2 -3 4", "intr 1 2 3 4",
                             "cpu 1 2 3 4x 5", "cpu 99999999999999999999 2 3 4"}) {
        EXPECT_FALSE(ParseProcessorTimes(text).has_value()) << text;
    }
}

// One reader read again and again: each read gives the counters of its time, which grow while
// the machine runs.
TEST(ProcessorTimesTest, TheMachinesOwnCountersAreReadAgainAndAgain) {
    ProcessorTimesReader reader;
    const std::optional<ProcessorTimes> first = reader.Read();
    ASSERT_TRUE(first.has_value());
    EXPECT_GT(first->total, 0u);
    EXPECT_LE(first->idle, first->total);
    std::optional<ProcessorTimes> later;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The counters move in whole clock ticks, so one pause may show no change; the deadline keeps
    // a stuck counter from hanging the test.
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        later = reader.Read();
        ASSERT_TRUE(later.has_value());
        ASSERT_GE(later->total, first->total);
    } while (later->total == first->total && std::chrono::steady_clock::now() < deadline);
    EXPECT_GT(later->total, first->total);
    EXPECT_LE(later->idle, later->total);
}

}  // namespace
}  // namespace platform
