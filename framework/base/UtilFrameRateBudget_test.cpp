/*
 * Checks the budget arithmetic: conversion to thousandths, grants within and over the budget,
 * registration, the log line for a limited request and the change test for reports. The fixture
 * holds a budget of 1000 frames per second and a recording log writer, while the table-driven
 * grant test makes a new budget for each row. Answers are in frames per second and sums in
 * thousandths, a factor of 1000 apart.
 */
#include "framework/base/UtilFrameRateBudget.h"

#include <gtest/gtest.h>

#include <climits>

#include "framework/base/BaseRegistryValue.h"
#include "framework/base/testing/BaseLogTestTables.h"
#include "framework/base/testing/BaseTestTables.h"
#include "framework/base/testing/RecordingLogWriter.h"
#include "platform/Registry.h"
#include "platform/testing/ScopedMachineRoot.h"

namespace {

class UtilFrameRateBudgetTest : public ::testing::Test {
protected:
    UtilFrameRateBudgetTest() {
        m_budget.SetBudget(1000);
    }

    platform::ScopedMachineRoot m_root;
    BaseTestTables m_tables;
    BaseLogTestTables m_logTables;
    BaseFactoryEntry<RecordingLogWriter> m_file{false, 0, 1, 0};
    BaseLog m_log{0, 0, kHandleNewValue};
    UtilFrameRateBudget m_budget{"frameRate limit "};
};

// The pairs sit on the edges: -1000 still gives 1 and -1001 truncates to 0, while 2147483 is the
// last rate whose product fits in 32 bits and 2147484 is capped.
TEST_F(UtilFrameRateBudgetTest, RatesAreCountedInThousandths) {
    const struct {
        int rate;
        int64_t thousandths;
    } cases[] = {{30, 30000}, {1, 1000}, {0, 0}, {-1, 1000}, {-3, 333}, {-1000, 1}, {-1001, 0},
                 {INT_MIN, 0}, {2147483, 2147483000}, {2147484, INT32_MAX}, {INT_MAX, INT32_MAX}};
    for (const auto& c : cases) EXPECT_EQ(UtilFrameRateBudget::Thousandths(c.rate), c.thousandths) << c.rate;
}

// Each row: other keys hold `others` thousandths granted; the key held `old` granted; it asks
// for `rate` and gets `result`, its granted entry becoming `granted`.
TEST_F(UtilFrameRateBudgetTest, RequestsAreGrantedAgainstTheBudget) {
    const struct {
        const char* what;
        int others;  // frames per second granted to another key
        int old;     // frames per second the key was granted before
        int rate;
        int result;
        int64_t granted;
    } cases[] = {
        {"fits", 980, 0, 20, 20, 20000},
        {"over, nothing before: one frame per second", 980, 0, 30, 1, 1000},
        {"one frame in five seconds always fits", 1000, 0, -5, -5, 200},
        {"one per second always fits", 1000, 0, 1, 1, 1000},
        {"over, had more than one: keeps it", 975, 25, 40, 25, 25000},
        {"the key's own share counts as free", 900, 100, 100, 100, 100000},
        {"zero frees the share", 1000, 25, 0, 0, 0},
        {"a rate whose thousandths overflow 32 bits is limited", 0, 0, 2147484, 1, 1000},
        {"the largest rate is limited", 0, 0, INT_MAX, 1, 1000},
        {"the smallest rate is one frame never", 1000, 0, INT_MIN, INT_MIN, 0},
    };
    for (const auto& c : cases) {
        UtilFrameRateBudget budget("frameRate limit ");
        // Widened where needed so that both preparing grants are given in full: others 1000 and
        // old 25 need 1025, or the second would be limited to 1 and its ASSERT would fail.
        budget.SetBudget(c.others + c.old > 1000 ? c.others + c.old : 1000);
        if (c.others > 0) {
            budget.Add(1);
            ASSERT_EQ(budget.Grant(1, c.others, m_log), c.others) << c.what;
        }
        budget.Add(2);
        if (c.old > 0) {
            ASSERT_EQ(budget.Grant(2, c.old, m_log), c.old) << c.what;
        }
        EXPECT_EQ(budget.Grant(2, c.rate, m_log), c.result) << c.what;
        EXPECT_EQ(budget.GetGrantedSum(), int64_t{c.others} * 1000 + c.granted) << c.what;
        // The requested sum counts the rate asked for, even in rows where the grant is smaller.
        EXPECT_EQ(budget.GetRequestedSum(), int64_t{c.others} * 1000 + UtilFrameRateBudget::Thousandths(c.rate))
            << c.what;
        // The minimum of one frame per second is given even on a full budget: 1000 for the other
        // key and 1 for this one make 1001.
        EXPECT_LE(budget.GetGrantedSum(), budget.GetBudget() + 1000) << c.what;
    }
}

TEST_F(UtilFrameRateBudgetTest, OnlyRegisteredKeysGetARate) {
    EXPECT_EQ(m_budget.Grant(7, 10, m_log), 0);
    // The refused request leaves the sum as it was.
    EXPECT_EQ(m_budget.GetRequestedSum(), 0);
    m_budget.Add(7);
    EXPECT_EQ(m_budget.Grant(7, 10, m_log), 10);
    m_budget.Add(7);  // registering again starts from zero
    EXPECT_EQ(m_budget.GetGrantedSum(), 0);
    EXPECT_EQ(m_budget.Grant(7, 10, m_log), 10);
    m_budget.Delete(7);
    EXPECT_EQ(m_budget.GetGrantedSum(), 0);
    EXPECT_EQ(m_budget.GetRequestedSum(), 0);
    EXPECT_EQ(m_budget.Grant(7, 10, m_log), 0);
}

TEST_F(UtilFrameRateBudgetTest, ALimitedRequestIsLoggedAtDebug) {
    // Stored before SetName, which gives the logger the level held under its name.
    ASSERT_TRUE(platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\TARQ\\" + BaseProgramName() + "\\log")
                    .WriteDword("frameRate", 6));
    m_log.SetName("frameRate");
    m_budget.Add(1);
    m_budget.Add(2);
    ASSERT_EQ(m_budget.Grant(1, 990, m_log), 990);
    RecordingLogWriter::At(1)->Clear();
    // 990 + 30 passes 1000 and key 2 had nothing, so it gets 1. The line is written after that
    // grant and shows 990 + 1 = 991.
    EXPECT_EQ(m_budget.Grant(2, 30, m_log), 1);
    const auto entries = RecordingLogWriter::At(1)->Entries();
    ASSERT_EQ(entries.size(), 2u);  // the logger's name, then the entry
    EXPECT_EQ(entries[1].level, 6);
    EXPECT_EQ(entries[1].text, "frameRate limit ");
    EXPECT_EQ(entries[1].text2, "1000\t991\t30\t1");

    m_log.SetLevel(5);
    RecordingLogWriter::At(1)->Clear();
    // Key 2 now holds 1000 thousandths, so the answer is again 1; the level decides the log line
    // and not the grant.
    EXPECT_EQ(m_budget.Grant(2, 30, m_log), 1);
    EXPECT_TRUE(RecordingLogWriter::At(1)->Entries().empty());
}

TEST_F(UtilFrameRateBudgetTest, ReportsSeeChangedSums) {
    EXPECT_FALSE(m_budget.SumsChanged());
    m_budget.Add(1);
    // Add enters zeros, so neither sum moves.
    EXPECT_FALSE(m_budget.SumsChanged());
    m_budget.Grant(1, 5, m_log);
    EXPECT_TRUE(m_budget.SumsChanged());
    m_budget.RememberSums();
    EXPECT_FALSE(m_budget.SumsChanged());
    // The same rate replaces 5000 by 5000, and the sums stay as remembered.
    m_budget.Grant(1, 5, m_log);
    EXPECT_FALSE(m_budget.SumsChanged());
}

}  // namespace
