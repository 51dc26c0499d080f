/*
 * Runs real threads to check the id that Start publishes and the niceness that each priority
 * gives. Each thread is joined before the locals its body refers to go away.
 */
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "platform/Clock.h"
#include "platform/ThreadId.h"

namespace platform {
namespace {

TEST(ThreadTest, StartTellsTheNewThreadsId) {
    std::atomic<uint32_t> seen{0};
    Thread thread;
    EXPECT_EQ(thread.Id(), 0u);
    ASSERT_TRUE(thread.Start([&] { seen = CurrentThreadId(); }));
    EXPECT_NE(thread.Id(), 0u);
    EXPECT_NE(thread.Id(), CurrentThreadId());
    EXPECT_FALSE(thread.IsCurrent());
    EXPECT_FALSE(thread.Start([] {}));  // one thread per object until it is joined
    thread.Join();
    // The id is still readable after the join, which also makes the body's write certain to have
    // happened.
    EXPECT_EQ(seen.load(), thread.Id());
    EXPECT_FALSE(thread.Joinable());
}

TEST(ThreadTest, PrioritiesMapToTheThreadsNiceness) {
    const std::optional<int> base = GetThreadNiceness(CurrentThreadId());
    ASSERT_TRUE(base);
    // Priority -1 sets niceness 5; from a higher starting value that would be a raise, which needs
    // a special right.
    if (*base > 5) GTEST_SKIP() << "already running at niceness " << *base;
    Thread thread;
    std::atomic<bool> stop{false};
    // The body loops until told to stop, so the id stays valid for the calls below.
    ASSERT_TRUE(thread.Start([&] {
        while (!stop) SleepMilliseconds(1);
    }));
    EXPECT_FALSE(SetThreadPriority(thread.Id(), 3));  // not a Windows relative priority
    EXPECT_FALSE(SetThreadPriority(thread.Id(), -3));
    // Lowering is always allowed; the thread's own niceness changes, not the process's.
    ASSERT_TRUE(SetThreadPriority(thread.Id(), -1));
    EXPECT_EQ(GetThreadNiceness(thread.Id()), 5);
    ASSERT_TRUE(SetThreadPriority(thread.Id(), -2));
    EXPECT_EQ(GetThreadNiceness(thread.Id()), 10);
    EXPECT_EQ(GetThreadNiceness(CurrentThreadId()), base);
    stop = true;
    thread.Join();
}

}  // namespace
}  // namespace platform
