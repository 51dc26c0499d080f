#include "platform/ProcessPriority.h"

#include <gtest/gtest.h>

#include <bit>
#include <thread>

#include "platform/Thread.h"
#include "platform/ThreadId.h"

namespace platform {
namespace {

TEST(ProcessPriorityTest, TheMaskCountsTheProcessorsThisProcessMayUse) {
    const uint64_t mask = ProcessAffinityMask();
    EXPECT_NE(mask, 0u);
    const unsigned cpus = std::thread::hardware_concurrency();
    if (cpus > 0 && cpus <= 64) {
        EXPECT_LE(static_cast<unsigned>(std::popcount(mask)), cpus);
    }
}

// Lowering the priority needs no right, so the idle class always works; a thread made afterwards
// inherits it. Runs on a thread of its own so that the test program's main thread keeps its own.
TEST(ProcessPriorityTest, TheIdleClassIsInheritedByLaterThreads) {
    std::optional<int> inherited;
    bool set = false;
    std::thread worker([&] {
        set = SetProcessPriorityClass(PriorityClass::kIdle);
        Thread child;
        child.Start([&] { inherited = GetThreadNiceness(CurrentThreadId()); });
        child.Join();
    });
    worker.join();
    EXPECT_TRUE(set);
    EXPECT_EQ(inherited, 19);
}

}  // namespace
}  // namespace platform
