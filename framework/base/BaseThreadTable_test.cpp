#include "framework/base/BaseThreadTable.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "framework/base/BaseThreadShareWin.h"
#include "framework/base/BaseThreadWin.h"
#include "framework/base/testing/BaseLogTestTables.h"
#include "framework/base/testing/BaseTestTables.h"
#include "framework/base/testing/RecordingThreadOwner.h"
#include "platform/Clock.h"
#include "platform/testing/ScopedMachineRoot.h"

namespace {

class BaseThreadTableTest : public ::testing::Test {
protected:
    platform::ScopedMachineRoot m_root;
    BaseTestTables m_tables;
    BaseLogTestTables m_logTables;
    BaseThreadTable m_threadTable{2};
    BaseFactoryEntry<BaseThreadWin> m_dedicated{false, 0, 0, 0};
    BaseFactoryEntry<BaseThreadShareWin> m_shared{false, 0, 1, 0};
};

// After ExitAll no thread calls its owner any more, whichever kind it is, while the owners and
// their handles still exist: what a tear-down needs before it deletes what the calls use.
TEST_F(BaseThreadTableTest, ExitAllEndsEveryRunningThread) {
    RecordingThreadOwner owners[3];
    BaseThread first(0, 0, kHandleNewValue), second(0, 0, kHandleNewValue), shared(0, 1, kHandleNewValue);
    ASSERT_EQ(m_threadTable.GetLiveBodyCount(), 3);
    first.SetOwner(&owners[0], "first");
    second.SetOwner(&owners[1], "second");
    ASSERT_TRUE(first.Start(0, true, 5, 0));
    ASSERT_TRUE(second.Start(0, true, 5, 0));
    ASSERT_TRUE(shared.AddClient(0, &owners[2]));
    ASSERT_TRUE(owners[0].WaitForEnded(3, 5000));
    ASSERT_TRUE(owners[1].WaitForEnded(3, 5000));
    ASSERT_TRUE(owners[2].WaitForEnded(1, 5000));

    m_threadTable.ExitAll();
    size_t counts[3];
    for (int i = 0; i < 3; ++i) counts[i] = owners[i].Count();
    platform::SleepMilliseconds(50);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(owners[i].Count(), counts[i]) << i;
    EXPECT_FALSE(first.Start(0, true, 5, 0));  // an exited thread stays ended
    EXPECT_FALSE(shared.AddClient(0, &owners[2]));
    EXPECT_EQ(m_threadTable.GetLiveBodyCount(), 3);
}

// A thread whose call is running while ExitAll exits it, and whose last handle goes meanwhile:
// the release does not wait for the call, and the body is deleted once its Exit has returned.
// A thread made by that call is exited too.
TEST_F(BaseThreadTableTest, BodiesReleasedOrMadeDuringExitAllAreHandled) {
    RecordingThreadOwner madeOwner;
    std::unique_ptr<BaseThread> made;
    RecordingThreadOwner owner([&](int) {
        if (made) return;
        made = std::make_unique<BaseThread>(0, 0, kHandleNewValue);
        made->SetOwner(&madeOwner, "made");
        made->Start(0, true, 5, 0);
    });
    auto thread = std::make_unique<BaseThread>(0, 0, kHandleNewValue);
    thread->SetOwner(&owner, "exiting");
    owner.Hold();
    ASSERT_TRUE(thread->Start(0, true, 100, 0));
    ASSERT_TRUE(owner.WaitForStarted(1, 5000));  // the call waits inside

    std::thread exiter([this] { m_threadTable.ExitAll(); });
    platform::SleepMilliseconds(100);  // ExitAll now waits in that thread's Exit
    const uint32_t before = platform::TickCount();
    thread.reset();
    EXPECT_LT(platform::TickCount() - before, 5000u);  // not held until the 10 s exit time-out
    EXPECT_EQ(m_threadTable.GetLiveBodyCount(), 1);
    owner.Release();
    exiter.join();

    ASSERT_NE(made, nullptr);
    EXPECT_EQ(m_threadTable.GetLiveBodyCount(), 1);  // the released body is gone, the made one lives
    const size_t count = madeOwner.Count();
    platform::SleepMilliseconds(50);
    EXPECT_EQ(madeOwner.Count(), count);
    made.reset();
    EXPECT_EQ(m_threadTable.GetLiveBodyCount(), 0);
}

}  // namespace
