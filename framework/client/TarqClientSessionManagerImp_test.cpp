/*
 * Tests a real manager, with its real threads, for the rotation of thread numbers and for the
 * hand-over of owners to a shared thread. The rotation test starts its own executable once per
 * processor set and lets each child check the numbers, because a manager measures the mask only
 * once. The hand-over test polls counters that the worker thread updates.
 */
#include "framework/client/TarqClientSessionManagerImp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "framework/transport/testing/TransportTestTables.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"

namespace {

// An owner whose ThreadCall counts its calls and kinds.
class CountingOwner : public BaseObject {
public:
    bool ThreadCall(int kind) override {
        lastKind = kind;
        // Raised after lastKind is stored, so a test that sees the new count also sees the kind of
        // that call.
        ++calls;
        return true;
    }
    std::atomic<int> calls{0};
    std::atomic<int> lastKind{-1};
};

class ClientSessionManagerTest : public ::testing::Test {
protected:
    // Declared before the manager, so it is set up before the manager's constructor runs and is
    // torn down after it.
    TransportTestTables m_tables;
    TarqClientSessionManagerImp m_manager{0};
};

// Each draw moves the manager's cursor, so a second call for the same kind continues where the
// first one stopped.
std::vector<int> Draw(TarqClientSessionManager& manager, int kind, int count) {
    std::vector<int> numbers;
    for (int i = 0; i < count; ++i) numbers.push_back(manager.GetThreadNum(kind));
    return numbers;
}

// The processor count follows the affinity mask; the test runs again under taskset with the
// mask it names (TARQ_TEST_CPUS) and checks the rotation that mask gives.
TEST_F(ClientSessionManagerTest, TheReceiveAndServerSendKindsRotateByTheProcessorCount) {
    const char* cpus = std::getenv("TARQ_TEST_CPUS");
    // Without the variable this is the parent run, which only starts children. The variable set
    // for each child keeps it from starting children of its own.
    if (cpus == nullptr) {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        // The set "0-3" needs processors 0 to 3 to exist.
        if (std::thread::hardware_concurrency() < 4) GTEST_SKIP() << "needs four processors";
        for (const char* set : {"0-3", "0-1", "0-2", "0"}) {
            platform::ChildProcess::Options options;
            options.environment.emplace_back("TARQ_TEST_CPUS", set);
            platform::ChildProcess child;
            ASSERT_TRUE(child.Start({"/usr/bin/taskset", "-c", set, self, filter}, options));
            // An empty result from Wait becomes -1 and fails the check like a bad exit code.
            EXPECT_EQ(child.Wait(60000).value_or(-1), 0) << "with processors " << set;
        }
        return;
    }
    const std::string set = cpus;
    if (set == "0-3") {
        // Six draws go past the fourth thread and show the wrap back to 0. The server-send draws
        // then begin at 3, since that kind has its own cursor.
        EXPECT_EQ(Draw(m_manager, 0, 6), (std::vector<int>{0, 6, 7, 8, 0, 6}));
        EXPECT_EQ(Draw(m_manager, 3, 5), (std::vector<int>{3, 9, 10, 11, 3}));
    } else if (set == "0-1" || set == "0-2") {
        // Two and three processors share a spread of 2: cursor values 0, 1, 2 give indexes 0, 1,
        // 0.
        EXPECT_EQ(Draw(m_manager, 0, 3), (std::vector<int>{0, 6, 0}));
        EXPECT_EQ(Draw(m_manager, 3, 3), (std::vector<int>{3, 9, 3}));
    } else {
        EXPECT_EQ(Draw(m_manager, 0, 3), (std::vector<int>{0, 0, 0}));
        EXPECT_EQ(Draw(m_manager, 3, 3), (std::vector<int>{3, 3, 3}));
    }
    for (int kind : {1, 2, 4, 5}) EXPECT_EQ(m_manager.GetThreadNum(kind), kind);
}

TEST_F(ClientSessionManagerTest, ASharedThreadCallsItsOwnerOnceForEachHandOver) {
    CountingOwner owner;
    ASSERT_TRUE(m_manager.AddThreadClient(2, &owner, 11));
    // The call arrives on another thread, so the test polls for up to 200 sleeps of 5 ms and
    // leaves the verdict to the checks below.
    for (int i = 0; i < 200 && owner.calls == 0; ++i) platform::SleepMilliseconds(5);
    EXPECT_EQ(owner.calls, 1);
    EXPECT_EQ(owner.lastKind, 2);
    ASSERT_TRUE(m_manager.AddThreadClient(1, &owner, 11));
    for (int i = 0; i < 200 && owner.calls == 1; ++i) platform::SleepMilliseconds(5);
    EXPECT_EQ(owner.calls, 2);
    // The owner lives in this function's frame, so it is taken off the thread before the frame
    // ends.
    EXPECT_TRUE(m_manager.DeleteThreadClient(&owner, 11));

    // 11 was the last valid number; 12 and -1 lie just outside either end.
    EXPECT_FALSE(m_manager.AddThreadClient(1, &owner, 12));
    EXPECT_FALSE(m_manager.AddThreadClient(1, &owner, -1));
    EXPECT_FALSE(m_manager.DeleteThreadClient(&owner, 12));
}

}  // namespace
