/*
 * Runs the governor against a small owner whose ThreadCall forwards to it, as the singleton's
 * does, with a real monitor thread and a machine root made for each test. A test first writes its
 * tuning values and log levels, then calls Make, which builds the singleton, the governor and the
 * link from owner to governor. After that it drives the governor directly and reads the results
 * from return values, from the owner's call count and from the entries of the recording log
 * writer.
 */
#include "framework/base/UtilLoadGovernor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "framework/base/BaseLock.h"
#include "framework/base/BaseRegistryValue.h"
#include "framework/base/UtilSystemInfo.h"
#include "framework/base/testing/BaseLogTestTables.h"
#include "framework/base/testing/BaseMemoryBlockTestTable.h"
#include "framework/base/testing/BaseTestTables.h"
#include "framework/base/testing/BaseThreadTestTable.h"
#include "framework/base/testing/RecordingLogWriter.h"
#include "framework/base/testing/UtilSystemInfoTestTable.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/testing/ScopedMachineRoot.h"

namespace {

// The singleton's part: the owner that the governor's thread calls, with a lock and a logger.
struct Owner : BaseObject {
    // Runs on the monitor thread while the test thread polls `calls`, hence the atomic. The count
    // rises before the forwarding, so a count of 2 means that the first governor call has
    // returned.
    bool ThreadCall(int kind) override {
        ++calls;
        return governor->ThreadCall(kind);
    }
    UtilLoadGovernor* governor = nullptr;
    std::atomic<int> calls{0};
};

// Member order matters: destruction runs upwards from the last member, so the governor goes before
// the owner, logger and lock that it holds by pointer or reference, and the machine root goes
// last.
class UtilLoadGovernorTest : public ::testing::Test {
protected:
    // Tuning values and log levels must be in the registry before the governor reads them.
    void Make() {
        // The singleton has to exist before Init, which reads the tuning values through an
        // accessor of it.
        m_systemInfo = std::make_unique<UtilSystemInfoTestTable>();
        m_governor = std::make_unique<UtilLoadGovernor>(&m_owner, m_mutex, m_log);
        // Must be set before the first query: that starts the thread, and the owner's ThreadCall
        // uses this pointer without a check.
        m_owner.governor = m_governor.get();
        UtilSystemInfo info(0, 0);
        m_governor->Init(info);
        // Drops what the setup itself logged, so a test finds only the entries of its own calls.
        RecordingLogWriter::At(1)->Clear();
    }
    ~UtilLoadGovernorTest() override {
        // Ends the thread before any member is destroyed. A test may have called Exit already, so
        // Exit has to bear a second call.
        if (m_governor) m_governor->Exit();
    }

    // Writes under the key that UtilSystemInfoWin::init composes for its settings. A failed ASSERT
    // leaves only this helper, not the calling test.
    void SetConf(const char* name, uint32_t value) {
        ASSERT_TRUE(platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\Tarq\\" + BaseProgramName() + "\\conf")
                        .WriteDword(name, value));
    }
    void SetLogLevel(const char* logger, uint32_t level) {
        ASSERT_TRUE(platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\TARQ\\" + BaseProgramName() + "\\log")
                        .WriteDword(logger, level));
    }

    // The second texts of the entries with this first text.
    std::vector<std::string> Entries(const std::string& text) {
        std::vector<std::string> found;
        for (const RecordingLogWriter::Entry& e : RecordingLogWriter::At(1)->Entries()) {
            // Compares the whole first text; without a match the list stays empty, so callers can
            // check both presence and number.
            if (e.text == text) found.push_back(e.text2);
        }
        return found;
    }

    platform::ScopedMachineRoot m_root;
    BaseTestTables m_tables;
    BaseLogTestTables m_logTables;
    BaseFactoryEntry<RecordingLogWriter> m_file{false, 0, 1, 0};
    BaseMemoryBlockTestTable m_blocks;
    BaseThreadTestTable m_threads;
    std::unique_ptr<UtilSystemInfoTestTable> m_systemInfo;
    BaseMutexRef m_mutex{200};
    BaseLog m_log{0, 0, kHandleNewValue};
    Owner m_owner;
    std::unique_ptr<UtilLoadGovernor> m_governor;
};

TEST_F(UtilLoadGovernorTest, TheMonitorStartsWithTheFirstQueryOnly) {
    Make();
    // Longer than the 200 ms sampling period, so a thread started too early would have shown up in
    // the count.
    platform::SleepMilliseconds(300);
    EXPECT_EQ(m_owner.calls, 0);
    EXPECT_EQ(m_governor->GetWorkRatio(false), 100);
    EXPECT_EQ(m_governor->GetWorkRatio(true), 100);
    // Still 0 even if samples arrive meanwhile: a single non-zero sample among six is removed as
    // the largest.
    EXPECT_EQ(m_governor->GetCpuTime(), 0);
    // Polls for up to about 2 s instead of sleeping a fixed time, which keeps slow machines from
    // failing the test.
    for (int i = 0; i < 200 && m_owner.calls < 2; ++i) platform::SleepMilliseconds(10);
    EXPECT_GE(m_owner.calls, 2);  // one call every 200 ms
    m_governor->Exit();
    // Read only after Exit has returned, when the count must be final.
    const int calls = m_owner.calls;
    platform::SleepMilliseconds(300);
    EXPECT_EQ(m_owner.calls, calls);
}

TEST_F(UtilLoadGovernorTest, BudgetsComeFromTuningValuesClampedAndClassesAreApart) {
    SetConf("MaxRateClient", 5);     // below the minimum 20
    SetConf("MaxRateServer", 3000);  // above the maximum 2000
    Make();
    EXPECT_TRUE(m_governor->AddClient(1));
    EXPECT_EQ(m_governor->SetRateAndGetRatioClient(1, 20, 0), 20);
    EXPECT_EQ(m_governor->SetRateAndGetRatioClient(1, 21, 0), 20);  // limited: keeps its 20
    EXPECT_EQ(m_governor->SetRateAndGetRatioClient(2, 5, 0), 0);  // never added

    EXPECT_TRUE(m_governor->AddServer(1));
    EXPECT_EQ(m_governor->SetRateAndGetRatioServer(1, 1500, false), 1500);
    // The key's new rate replaces its old one: were the 1500 still counted, 2000 would not fit
    // into the budget of 2000.
    EXPECT_EQ(m_governor->SetRateAndGetRatioServer(1, 2000, false), 2000);  // the budget is 2000
    EXPECT_EQ(m_governor->SetRateAndGetRatioServer(1, 2001, false), 2000);
    // AddServer put the key into the priority budget as well: the answer is 1, the least for a
    // known key that is refused, not the 0 of an unknown one.
    EXPECT_EQ(m_governor->SetRateAndGetRatioServer(1, 1500, true), 1);  // priority budget 1000
    EXPECT_TRUE(m_governor->SetRateAmountServerMax(1500, true));
    EXPECT_EQ(m_governor->SetRateAndGetRatioServer(1, 1500, true), 1500);
    EXPECT_TRUE(m_governor->DeleteServer(1));
    EXPECT_EQ(m_governor->SetRateAndGetRatioServer(1, 10, false), 0);
    EXPECT_TRUE(m_governor->SetRateAmountClientMax(100));
    // Client key 1 survives the deletion of server key 1, and the raised maximum holds from the
    // next request on.
    EXPECT_EQ(m_governor->SetRateAndGetRatioClient(1, 100, 0), 100);
    EXPECT_TRUE(m_governor->DeleteClient(1));
    EXPECT_TRUE(m_governor->FrameCountClient(0));
    EXPECT_TRUE(m_governor->FrameCountServer(0));
}

TEST_F(UtilLoadGovernorTest, ReportsAreWrittenOnTheFirstCallAtDebugOnly) {
    // Levels are written before Make because Init names the two report loggers.
    SetLogLevel("frameRate", 6);
    SetLogLevel("dumpMemory", 6);
    Make();
    m_governor->AddClient(1);
    m_governor->SetRateAndGetRatioClient(1, 30, 0);
    m_governor->AddServer(2);
    m_governor->SetRateAndGetRatioServer(2, -2, true);
    m_governor->GetCpuTime();
    // Waiting for the second call makes sure the first, which writes the reports, is complete. The
    // second comes well within 10 s and must add none.
    for (int i = 0; i < 200 && m_owner.calls < 2; ++i) platform::SleepMilliseconds(10);
    // Three budgets of three numbers each, client, server and priority: the client shows its 30,
    // and the rate of -2 adds nothing to the priority sums. The last three agree with the starting
    // load and work ratios.
    EXPECT_EQ(Entries("frameRate report"),
              std::vector<std::string>{"1000\t30\t30\t1000\t0\t0\t1000\t0\t0\t0\t100\t100"});
    const std::vector<std::string> memory = Entries("memory report");
    ASSERT_EQ(memory.size(), 1u);
    std::vector<int> numbers;
    // Splits at tabs. The last field ends at the text's size, so `start` becomes size + 1 and the
    // loop stops.
    for (size_t start = 0; start <= memory[0].size();) {
        const size_t tab = std::min(memory[0].find('\t', start), memory[0].size());
        numbers.push_back(std::stoi(memory[0].substr(start, tab - start)));
        start = tab + 1;
    }
    ASSERT_EQ(numbers.size(), 17u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_GE(numbers[2 * i + 1], 1) << i;               // the governor's own block is in use
        EXPECT_GE(numbers[2 * i], numbers[2 * i + 1]) << i;  // made, at least as many as in use
    }
    // The total takes the made blocks of the first four classes only: with one of each it is 256 +
    // 2048 + 8192 + 16384 = 26880.
    EXPECT_EQ(numbers[16], 256 * numbers[0] + 2048 * numbers[2] + 8192 * numbers[4] + 16384 * numbers[6]);
}

TEST_F(UtilLoadGovernorTest, WithoutDebugLevelsNoReport) {
    Make();
    m_governor->AddClient(1);
    m_governor->SetRateAndGetRatioClient(1, 30, 0);
    m_governor->GetCpuTime();
    // Without a completed first call the missing reports would prove nothing.
    for (int i = 0; i < 200 && m_owner.calls < 2; ++i) platform::SleepMilliseconds(10);
    EXPECT_TRUE(Entries("frameRate report").empty());
    EXPECT_TRUE(Entries("memory report").empty());
}

TEST_F(UtilLoadGovernorTest, ALockTimeOutIsLoggedAndAnswersTheFailureValue) {
    Make();
    m_governor->AddClient(1);
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
        BaseLock lock(m_mutex);
        // This code comes back as the 42 in the expected log texts, which thus name the holder's
        // lock site.
        lock.Lock(42);
        // Set only once the lock is taken, so the calls below are certain to meet a held lock.
        held = true;
        while (!done) platform::SleepMilliseconds(1);
    });
    while (!held) platform::SleepMilliseconds(1);
    EXPECT_EQ(m_governor->GetCpuTime(), 0);
    EXPECT_EQ(m_governor->SetRateAndGetRatioClient(1, 5, 0), 0);
    EXPECT_FALSE(m_governor->AddServer(3));
    done = true;
    holder.join();
    const auto entries = RecordingLogWriter::At(1)->Entries();
    std::vector<std::pair<int, std::string>> timeouts;
    // The entry's second number is the lock-site code of the call that timed out.
    for (const RecordingLogWriter::Entry& e : entries) {
        if (e.text2.starts_with("mutex timeout")) timeouts.emplace_back(e.number2, e.text + "|" + e.text2);
    }
    EXPECT_EQ(timeouts, (std::vector<std::pair<int, std::string>>{
                            {6, "UtilSystemInfoWin::GetCpuTime()|mutex timeout\t42"},
                            {12, "UtilSystemInfoWin::SetRateAndGetRatioClient()|mutex timeout\t42"},
                            {15, "UtilSystemInfoWin::AddServer()|mutex timeout\t42"}}));
    // Nothing changed: the monitor did not start and the key still asks from zero.
    platform::SleepMilliseconds(300);
    EXPECT_EQ(m_owner.calls, 0);
    EXPECT_EQ(m_governor->SetRateAndGetRatioClient(1, 5, 0), 5);
    // Answers 0 because the timed-out AddServer(3) left the key unknown.
    EXPECT_EQ(m_governor->SetRateAndGetRatioServer(3, 5, false), 0);
}

}  // namespace
