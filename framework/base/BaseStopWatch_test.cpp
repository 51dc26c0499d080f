/*
 * Checks the stop-watch through its public handle, with log output caught by a recording writer.
 * The fixture sets up a machine root, the factory tables and the stop-watch body; a test sets
 * registry levels, names its stop-watches, drives them in real time, then reads the recorded lines
 * back by name and parses the figures. The level has to be in the registry before SetName, which
 * is when the logger reads it.
 */
#include "framework/base/BaseStopWatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "framework/base/BaseRegistryValue.h"
#include "framework/base/BaseStopWatchWin.h"
#include "framework/base/testing/BaseLogTestTables.h"
#include "framework/base/testing/BaseTestTables.h"
#include "framework/base/testing/RecordingLogWriter.h"
#include "platform/Registry.h"
#include "platform/testing/ScopedMachineRoot.h"

namespace {

using Entry = RecordingLogWriter::Entry;

class BaseStopWatchTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the machine root outlives the
    // tables and entries below it.
    platform::ScopedMachineRoot m_root;
    BaseTestTables m_tables;
    BaseLogTestTables m_logTables;
    BaseFactoryEntry<RecordingLogWriter> m_file{false, 0, 1, 0};
    BaseStopWatchFactory m_watchTable{1};
    BaseFactoryEntry<BaseStopWatchWin> m_watchEntry{false, 0, 0, 0};

    static void SetRegistryLevel(const char* name, uint32_t level) {
        platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\TARQ\\" + BaseProgramName() + "\\log")
            .WriteDword(name, level);
    }

    // The report lines written under each stop-watch name.
    std::map<std::string, std::vector<std::string>> Reports() {
        std::map<std::string, std::vector<std::string>> reports;
        for (const Entry& e : RecordingLogWriter::At(1)->Entries()) {
            // These entries are no reports and would otherwise be collected as if they came from a
            // stop-watch of that name.
            if (e.text == "log name = ") continue;
            EXPECT_EQ(e.level, 6);
            EXPECT_EQ(e.number2, 0);
            reports[e.text].push_back(e.text2);
        }
        return reports;
    }
};

// One parsed report line, from In or from Mark; second tells whether the optional second half was
// there.
struct Figures {
    int position = -1;
    double f = 0;
    int ave = 0, min = 0, max = 0;
    int second = -1;  // -1: the short form
    int ave2 = 0, min2 = 0, max2 = 0;
};

Figures ParseIn(const std::string& line) {
    Figures x;
    // The short line ends after max1, so sscanf stops at 4 fields; the long one fills all 7.
    const int n =
        std::sscanf(line.c_str(), "[In] f=%lf ave1=%d min1=%d max1=%d  [In-Out] ave=%d min=%d max=%d", &x.f,
                    &x.ave, &x.min, &x.max, &x.ave2, &x.min2, &x.max2);
    EXPECT_TRUE(n == 4 || n == 7) << line;
    // In lines carry no second position, so 0 merely marks the long form.
    if (n == 7) x.second = 0;
    return x;
}

Figures ParseMark(const std::string& line) {
    Figures x;
    int first = -1;
    // 5 fields for a position alone, 10 when the stretch to the next position follows.
    const int n =
        std::sscanf(line.c_str(), "[%d] f=%lf ave=%d min=%d max=%d  [%d-%d] ave=%d min=%d max=%d",
                    &x.position, &x.f, &x.ave, &x.min, &x.max, &first, &x.second, &x.ave2, &x.min2, &x.max2);
    EXPECT_TRUE(n == 5 || n == 10) << line;
    if (n == 10) {
        EXPECT_EQ(first, x.position);
    }
    return x;
}

// One run of about eleven seconds: In every 100 ms (with and without an Out 20 ms later)
// and marks 0 and 1 in the same rhythm; each stop-watch reports at the first call at least
// 11 whole seconds after its period began.
TEST_F(BaseStopWatchTest, ReportsAfterElevenSecondsWithRatesAndDurations) {
    SetRegistryLevel("sw.inOut", 6);
    SetRegistryLevel("sw.in", 6);
    SetRegistryLevel("sw.mark", 6);
    BaseStopWatch inOut, inOnly, mark, quiet;
    ASSERT_TRUE(inOut.SetName("sw.inOut"));
    ASSERT_TRUE(inOnly.SetName("sw.in"));
    ASSERT_TRUE(mark.SetName("sw.mark"));
    // No level is set for this name, so it is expected to stay silent although it is driven like
    // the others.
    ASSERT_TRUE(quiet.SetName("sw.quiet"));

    inOut.Out();  // before any In: records nothing
    const auto start = std::chrono::steady_clock::now();
    auto due = start;
    // The 300 ms beyond the 11 s mark leave room for the call that closes the period, yet are far
    // too short for a second report.
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(11300)) {
        inOut.In();
        inOnly.In();
        quiet.In();
        mark.Mark(0);
        // 16 and -1 lie just outside the valid range and must leave no line behind.
        mark.Mark(16);
        mark.Mark(-1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        inOut.Out();
        quiet.Out();
        mark.Mark(1);
        // Due times count from the start, not from the last wake-up: round n is due at n x 100 ms,
        // so late wake-ups do not add up and the average stays near 100000 microseconds.
        due += std::chrono::milliseconds(100);
        std::this_thread::sleep_until(due);
    }

    std::map<std::string, std::vector<std::string>> reports = Reports();
    EXPECT_EQ(reports.count("sw.quiet"), 0u);

    ASSERT_EQ(reports["sw.inOut"].size(), 1u);
    const Figures io = ParseIn(reports["sw.inOut"][0]);
    EXPECT_EQ(io.second, 0);
    EXPECT_NEAR(io.f, 10.0, 0.5);
    EXPECT_NEAR(io.ave, 100000, 5000);
    EXPECT_LE(io.min, io.ave);
    EXPECT_GE(io.max, io.ave);
    // sleep_for waits at least 20 ms, which makes 20000 microseconds a firm lower bound.
    EXPECT_GE(io.ave2, 20000);
    EXPECT_LT(io.ave2, 80000);  // In to Out, well short of In to In (100000) however late a wake-up
    EXPECT_LT(io.max2, 1000000);  // the early Out measured nothing (a late wake-up stays far below a second)

    ASSERT_EQ(reports["sw.in"].size(), 1u);
    const Figures in = ParseIn(reports["sw.in"][0]);
    EXPECT_EQ(in.second, -1);
    EXPECT_NEAR(in.ave, 100000, 5000);

    // Both lines come from a single report, lower position first.
    ASSERT_EQ(reports["sw.mark"].size(), 2u);
    const Figures m0 = ParseMark(reports["sw.mark"][0]);
    const Figures m1 = ParseMark(reports["sw.mark"][1]);
    EXPECT_EQ(m0.position, 0);
    // The stretch from 0 to 1 stands on the line of position 0.
    EXPECT_EQ(m0.second, 1);
    EXPECT_NEAR(m0.ave, 100000, 5000);
    EXPECT_GE(m0.ave2, 20000);
    EXPECT_LT(m0.ave2, 80000);
    EXPECT_EQ(m1.position, 1);
    // Position 2 was not marked, so the line of position 1 has the short form.
    EXPECT_EQ(m1.second, -1);
    EXPECT_NEAR(m1.f, 10.0, 0.5);
}

// A handle without body must accept calls and answer false to SetName; a copy must have a body of
// its own but not the source's name.
TEST_F(BaseStopWatchTest, HandlesCopiesAndMissingBodies) {
    BaseStopWatch none(0, 0, kHandleNull);
    EXPECT_FALSE(none.SetName("x"));
    none.In();
    none.Mark(0);

    SetRegistryLevel("sw.copy", 6);
    BaseStopWatch named;
    EXPECT_TRUE(named.SetName("sw.copy"));
    named.In();
    BaseStopWatch copy(named);  // a fresh, unnamed stop-watch: it measures nothing
    EXPECT_TRUE(copy.IsValid());
    copy.In();
    copy.In();
    EXPECT_TRUE(Reports().empty());
}

}  // namespace
