#include "framework/base/BaseThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/base/BaseRegistryValue.h"
#include "framework/base/BaseThreadSchedule.h"
#include "framework/base/ThreadTrace.h"
#include "framework/base/ThreadTraceEntryImp.h"
#include "framework/base/ThreadTraceWin.h"
#include "framework/base/testing/BaseLogTestTables.h"
#include "framework/base/testing/BaseTestTables.h"
#include "framework/base/testing/BaseThreadTestTable.h"
#include "framework/base/testing/RecordingLogWriter.h"
#include "framework/base/testing/RecordingThreadOwner.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/testing/ScopedMachineRoot.h"
#include "platform/Thread.h"

namespace {

using Call = RecordingThreadOwner::Call;

constexpr int kDedicated = 0;
constexpr int kShared = 1;

uint64_t Now() { return platform::MonotonicNanoseconds(); }
// Milliseconds from `from` to `to`.
double Ms(uint64_t from, uint64_t to) { return (static_cast<double>(to) - static_cast<double>(from)) / 1e6; }

// Timing checks are made against the schedule: exact lower bounds ("never early") and upper
// bounds that only a stalled thread breaks, so that a slow or loaded machine does not fail
// them; only drift and missing, extra or early calls do. Where a call "at once" is told from a
// call a period later, the period is well above kLate. Due times are taken on the millisecond
// tick, so a call may come up to 1 ms before a due time measured in nanoseconds.
constexpr double kEarly = -1.5;
constexpr double kLate = 1000;

class BaseThreadTest : public ::testing::Test {
protected:
    platform::ScopedMachineRoot m_root;
    BaseTestTables m_tables;
    BaseLogTestTables m_logTables;
    BaseFactoryEntry<RecordingLogWriter> m_fileEntry{false, 0, 1, 0};
    BaseThreadTestTable m_threads;

    int Logged(const std::string& text2) {
        int count = 0;
        for (const RecordingLogWriter::Entry& e : RecordingLogWriter::At(1)->Entries())
            if (e.text2 == text2 || e.text2.rfind(text2 + "\t", 0) == 0) ++count;
        return count;
    }
};

// The fixed-rate rule alone, on a tick count of our own.
TEST(BaseThreadScheduleTest, AfterEachCall) {
    struct Case {
        const char* name;
        uint32_t due;  // the due time of the call just made
        uint32_t start;
        uint32_t end;
        int period;
        uint32_t next;
        int wait;
    };
    const Case cases[] = {
        {"OnTime", 1000, 1000, 1003, 10, 1010, 7},
        {"LateWithinAPeriod", 1000, 1006, 1007, 10, 1010, 3},
        {"DueTimePassedWaitsOneMs", 1000, 1035, 1036, 10, 1010, 1},
        {"EndsJustBeforeTheNextDueTime", 1000, 1000, 1009, 10, 1010, 1},
        {"CallOfAPeriodRebases", 1000, 1000, 1010, 10, 1020, 1},
        {"LongCallRebasesOnItsEnd", 1000, 1000, 1250, 100, 1350, 1},
        {"WrapsLikeTheTick", 0xFFFFFFF0u, 0xFFFFFFF0u, 0xFFFFFFF2u, 10, 0xFFFFFFFAu, 8},
        {"WrapsAcrossZero", 0xFFFFFFFAu, 0xFFFFFFFAu, 0x2u, 10, 0x4u, 2},
        {"PeriodZeroServesOneMsApart", 500, 500, 500, 0, 500, 1},
        {"NegativePeriodCountsAsZero", 500, 500, 503, -5, 503, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BaseThreadSchedule schedule;
        schedule.Begin(c.due, 0);
        schedule.AfterCall(c.start, c.end, c.period);
        EXPECT_EQ(schedule.Next(), c.next);
        EXPECT_EQ(schedule.Wait(), c.wait);
    }
}

TEST(BaseThreadScheduleTest, LateCallsCatchUpAtOneMsIntervals) {
    // Period 100; the first call comes 350 ms late (waits delayed), calls take 2 ms.
    BaseThreadSchedule schedule;
    schedule.Begin(0, 100);
    uint32_t now = 450;
    std::vector<uint32_t> starts;
    for (int i = 0; i < 8; ++i) {
        starts.push_back(now);
        const uint32_t start = now;
        now += 2;
        schedule.AfterCall(start, now, 100);
        now += static_cast<uint32_t>(schedule.Wait());
    }
    // Due at 100, 200, 300, 400 (passed): 1 ms after each end; then 500, 600 ... again.
    EXPECT_EQ(starts, (std::vector<uint32_t>{450, 453, 456, 459, 500, 600, 700, 800}));
}

TEST_F(BaseThreadTest, PeriodicCallsKeepTheirScheduleWithoutDrift) {
    // Each call takes 3 ms or more: a thread that waited a period after each call would start
    // every call 10 ms or more after the previous one ended, however fast the machine. On the
    // schedule, the wait after a call is what is left of the period (7 ms or less), and a call
    // that ends late is followed at once, so some call starts well within 10 ms of the previous
    // end however busy the machine.
    RecordingThreadOwner owner([](int) { platform::SleepMilliseconds(3); });
    BaseThread thread(0, kDedicated, kHandleNewValue);
    ASSERT_TRUE(thread.SetOwner(&owner, "BaseThreadTest.m_thread"));
    const uint64_t start = Now();
    ASSERT_TRUE(thread.Start(7, true, 10, -1));
    ASSERT_TRUE(owner.WaitForStarted(101, 20000));
    EXPECT_TRUE(thread.Exit());
    const std::vector<Call> calls = owner.Calls();
    double shortestWait = 1e9;
    for (size_t n = 1; n <= 101; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(calls[n - 1].kind, 7);
        // Never before its slot on the schedule (a call of a period or more only moves it later).
        EXPECT_GE(Ms(start, calls[n - 1].startNs) - 10.0 * static_cast<double>(n), kEarly);
        if (n > 1) shortestWait = std::min(shortestWait, Ms(calls[n - 2].endNs, calls[n - 1].startNs));
    }
    EXPECT_LT(shortestWait, 9.0) << "shortest time from a call's end to the next call (ms)";
}

TEST_F(BaseThreadTest, ACallOfAPeriodOrMoreRebasesTheScheduleOnItsEnd) {
    RecordingThreadOwner owner([](int index) {
        if (index == 0) platform::SleepMilliseconds(50);
    });
    BaseThread thread(0, kDedicated, kHandleNewValue);
    thread.SetOwner(&owner, "");
    ASSERT_TRUE(thread.Start(1, true, 20, -1));
    ASSERT_TRUE(owner.WaitForStarted(5, 10000));
    thread.Exit();
    const std::vector<Call> calls = owner.Calls();
    const uint64_t end = calls[0].endNs;
    // 1 ms after the end, then 2, 3 and 4 periods after it.
    EXPECT_GE(Ms(end, calls[1].startNs), 0);
    EXPECT_LT(Ms(end, calls[1].startNs), 1 + kLate);
    for (int n = 2; n <= 4; ++n) {
        SCOPED_TRACE(n);
        EXPECT_GE(Ms(end, calls[static_cast<size_t>(n)].startNs), 20.0 * n + kEarly);
        EXPECT_LT(Ms(end, calls[static_cast<size_t>(n)].startNs), 20.0 * n + kLate);
    }
}

TEST_F(BaseThreadTest, RestartCallsAtOnceOrOnceWithItsKind) {
    constexpr int kPeriod = 3000;  // well above kLate
    RecordingThreadOwner owner;
    BaseThread thread(0, kDedicated, kHandleNewValue);
    thread.SetOwner(&owner, "");
    ASSERT_TRUE(thread.Start(7, true, kPeriod, -1));
    platform::SleepMilliseconds(50);
    const uint64_t restart = Now();
    ASSERT_TRUE(thread.Restart(true, 3, -1));
    ASSERT_TRUE(owner.WaitForStarted(2, 20000));
    std::vector<Call> calls = owner.Calls();
    EXPECT_EQ(calls[0].kind, 3);
    EXPECT_LT(Ms(restart, calls[0].startNs), kLate);
    EXPECT_EQ(calls[1].kind, 7);  // one period after the restart, not after the start
    EXPECT_GE(Ms(restart, calls[1].startNs), kPeriod + kEarly);
    EXPECT_LT(Ms(restart, calls[1].startNs), kPeriod + kLate);

    const uint64_t second = Now();
    ASSERT_TRUE(thread.Restart(false, 5, 0));
    ASSERT_TRUE(owner.WaitForStarted(4, 20000));
    thread.Exit();
    calls = owner.Calls();
    EXPECT_EQ(calls[2].kind, 5);
    EXPECT_LT(Ms(second, calls[2].startNs), kLate);
    EXPECT_EQ(calls[3].kind, 7);
    EXPECT_GE(Ms(calls[2].startNs, calls[3].startNs), kPeriod + kEarly);
}

TEST_F(BaseThreadTest, RestartsDuringACallGiveOneFurtherCall) {
    RecordingThreadOwner owner;
    owner.Hold();
    BaseThread thread(0, kDedicated, kHandleNewValue);
    thread.SetOwner(&owner, "");
    ASSERT_TRUE(thread.Start(1, true, 5000, 0));
    ASSERT_TRUE(owner.WaitForStarted(1, 5000));
    EXPECT_TRUE(thread.Restart(true, 2, -1));
    EXPECT_TRUE(thread.Restart(true, 2, -1));
    owner.Release();
    ASSERT_TRUE(owner.WaitForEnded(2, 5000));
    platform::SleepMilliseconds(150);
    thread.Exit();
    const std::vector<Call> calls = owner.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].kind, 2);
    EXPECT_LT(Ms(calls[0].endNs, calls[1].startNs), kLate);
}

TEST_F(BaseThreadTest, OneShotCalls) {
    RecordingThreadOwner owner;
    BaseThread thread(0, kDedicated, kHandleNewValue);
    thread.SetOwner(&owner, "");
    const uint64_t start = Now();
    ASSERT_TRUE(thread.Start(0, false, 0, 10));
    ASSERT_TRUE(owner.WaitForEnded(1, 5000));
    EXPECT_GE(Ms(start, owner.Calls()[0].startNs), 10 + kEarly);
    platform::SleepMilliseconds(100);
    EXPECT_EQ(owner.Count(), 1u);  // idle now
    ASSERT_TRUE(thread.Start(0, false, 0, 10));
    ASSERT_TRUE(owner.WaitForEnded(2, 5000));
    // Starts made while a one-shot call runs give one further call right after it.
    owner.Hold();
    ASSERT_TRUE(thread.Start(1, false, 0, -1));
    ASSERT_TRUE(owner.WaitForStarted(3, 5000));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(thread.Start(1, false, 0, -1));
    owner.Release();
    ASSERT_TRUE(owner.WaitForEnded(4, 5000));
    platform::SleepMilliseconds(100);
    EXPECT_EQ(owner.Count(), 4u);
    thread.Exit();
}

TEST_F(BaseThreadTest, SuspendLetsTheCallFinishAndStopsTheRest) {
    RecordingThreadOwner owner;
    owner.Hold();
    BaseThread thread(0, kDedicated, kHandleNewValue);
    thread.SetOwner(&owner, "");
    ASSERT_TRUE(thread.Start(1, true, 20, 0));
    ASSERT_TRUE(owner.WaitForStarted(1, 5000));
    EXPECT_TRUE(thread.Suspend());
    owner.Release();
    ASSERT_TRUE(owner.WaitForEnded(1, 5000));
    platform::SleepMilliseconds(100);
    EXPECT_EQ(owner.Count(), 1u);
    ASSERT_TRUE(thread.Start(1, true, 20, 0));
    EXPECT_TRUE(owner.WaitForStarted(3, 5000));
    thread.Exit();
}

TEST_F(BaseThreadTest, ExitWaitsForTheCallAndEndsTheThread) {
    RecordingThreadOwner owner([](int) { platform::SleepMilliseconds(300); });
    BaseThread thread(0, kDedicated, kHandleNewValue);
    EXPECT_TRUE(thread.Exit());  // never created
    thread.SetOwner(&owner, "");
    ASSERT_TRUE(thread.Start(1, true, 10, 0));
    ASSERT_TRUE(owner.WaitForStarted(1, 5000));
    EXPECT_TRUE(thread.Exit());
    const std::vector<Call> calls = owner.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].endNs, 0u);  // the call was not interrupted
    EXPECT_EQ(Logged("Exit timeout"), 0);
    // After Exit the thread takes nothing more.
    EXPECT_FALSE(thread.Start(1, true, 10, 0));
    EXPECT_FALSE(thread.Restart(true, 1, 0));
    EXPECT_TRUE(thread.Exit());
    platform::SleepMilliseconds(50);
    EXPECT_EQ(owner.Count(), 1u);
}

TEST_F(BaseThreadTest, DedicatedThreadRefusals) {
    RecordingThreadOwner owner;
    BaseThread thread(0, kDedicated, kHandleNewValue);
    EXPECT_FALSE(thread.Start(1, true, 10, 0));  // no owner
    EXPECT_FALSE(thread.AddClient(1, &owner));
    EXPECT_FALSE(thread.DeleteClient(&owner));
    BaseThread copy(thread);
    EXPECT_TRUE(copy.IsNull());
    BaseThread shared(thread, kHandleReference);
    EXPECT_TRUE(shared.IsValid());
    BaseThread none(0, kDedicated, kHandleNull);
    EXPECT_FALSE(none.Start(1, true, 10, 0));
    EXPECT_EQ(none.GetPriority(), 0);
}

TEST_F(BaseThreadTest, PrioritiesAreRecordedAndAppliedBestEffort) {
    RecordingThreadOwner owner;
    BaseThread thread(0, kDedicated, kHandleNewValue);
    EXPECT_FALSE(thread.SetPriority(-3));
    EXPECT_FALSE(thread.SetPriority(4));
    EXPECT_EQ(thread.GetPriority(), 0);
    // Recorded before the thread exists and applied when it is made.
    EXPECT_TRUE(thread.SetPriority(-1));
    EXPECT_EQ(thread.GetPriority(), -1);
    thread.SetOwner(&owner, "");
    ASSERT_TRUE(thread.Start(0, false, 0, 0));
    ASSERT_TRUE(owner.WaitForEnded(1, 5000));
    const uint32_t id = owner.Calls()[0].threadId;
    EXPECT_EQ(platform::GetThreadNiceness(id), 5);
    // Raising needs the right to; a refusal answers false and is logged, never fatal.
    for (auto [priority, niceness] : {std::pair{2, -10}, std::pair{3, -20}, std::pair{-2, 10}}) {
        SCOPED_TRACE(priority);
        const bool set = thread.SetPriority(priority);
        EXPECT_EQ(thread.GetPriority(), priority);
        if (set) {
            EXPECT_EQ(platform::GetThreadNiceness(id), niceness);
        } else {
            EXPECT_GE(Logged("SetThreadPriority error"), 1);
        }
    }
    ASSERT_TRUE(thread.Start(0, false, 0, 0));  // the thread still serves
    EXPECT_TRUE(owner.WaitForEnded(2, 5000));
    thread.Exit();
}

TEST_F(BaseThreadTest, SharedThreadServesPendingOwnersInTurn) {
    BaseThread thread(0, kShared, kHandleNewValue);
    RecordingThreadOwner blocker;
    blocker.Hold();
    ASSERT_TRUE(thread.AddClient(0, &blocker));
    ASSERT_TRUE(blocker.WaitForStarted(1, 5000));
    // Each owner adds itself again from its call until it has been called three times.
    std::vector<BaseObject*> order;
    std::mutex orderMutex;
    std::vector<std::unique_ptr<RecordingThreadOwner>> callers;
    for (int i = 0; i < 3; ++i) callers.push_back(std::make_unique<RecordingThreadOwner>());
    std::sort(callers.begin(), callers.end());  // ascending addresses
    for (auto& caller : callers) {
        RecordingThreadOwner* self = caller.get();
        caller->SetAction([&, self](int index) {
            {
                std::lock_guard<std::mutex> lock(orderMutex);
                order.push_back(self);
            }
            if (index < 2) thread.AddClient(10 + index, self);
        });
        ASSERT_TRUE(thread.AddClient(9, caller.get()));
    }
    blocker.Release();
    for (auto& caller : callers) ASSERT_TRUE(caller->WaitForEnded(3, 5000));
    platform::SleepMilliseconds(50);
    thread.Exit();
    std::vector<BaseObject*> expected;
    for (int round = 0; round < 3; ++round)
        for (auto& caller : callers) expected.push_back(caller.get());
    EXPECT_EQ(order, expected);
    for (auto& caller : callers) {
        const std::vector<Call> calls = caller->Calls();
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0].kind, 9);
        EXPECT_EQ(calls[1].kind, 10);
        EXPECT_EQ(calls[2].kind, 11);
        EXPECT_EQ(calls[0].threadId, blocker.Calls()[0].threadId);  // one thread serves all
    }
}

TEST_F(BaseThreadTest, ASharedOwnerAddedTwiceWhilePendingIsCalledOnceWithTheLatestKind) {
    for (bool deleteB : {false, true}) {
        SCOPED_TRACE(deleteB);
        BaseThread thread(0, kShared, kHandleNewValue);
        RecordingThreadOwner blocker;
        blocker.Hold();
        ASSERT_TRUE(thread.AddClient(0, &blocker));
        ASSERT_TRUE(blocker.WaitForStarted(1, 5000));
        std::vector<std::unique_ptr<RecordingThreadOwner>> ab;
        ab.push_back(std::make_unique<RecordingThreadOwner>());
        ab.push_back(std::make_unique<RecordingThreadOwner>());
        RecordingThreadOwner& a = *ab[0];
        RecordingThreadOwner& b = *ab[1];
        EXPECT_TRUE(thread.AddClient(1, &a));
        EXPECT_TRUE(thread.AddClient(2, &b));
        EXPECT_TRUE(thread.AddClient(5, &a));
        if (deleteB) {
            EXPECT_TRUE(thread.DeleteClient(&b));
        }
        blocker.Release();
        ASSERT_TRUE(a.WaitForEnded(1, 5000));
        if (!deleteB) {
            ASSERT_TRUE(b.WaitForEnded(1, 5000));
        }
        platform::SleepMilliseconds(100);
        thread.Exit();
        ASSERT_EQ(a.Count(), 1u);
        EXPECT_EQ(a.Calls()[0].kind, 5);
        if (deleteB) {
            EXPECT_EQ(b.Count(), 0u);
        } else {
            ASSERT_EQ(b.Count(), 1u);
            EXPECT_EQ(b.Calls()[0].kind, 2);
            // In the order of the owners' addresses, one after the other.
            const bool aFirst = &a < &b;
            const Call first = aFirst ? a.Calls()[0] : b.Calls()[0];
            const Call second = aFirst ? b.Calls()[0] : a.Calls()[0];
            EXPECT_LT(first.startNs, second.startNs);
            EXPECT_GE(second.startNs, first.endNs);
            EXPECT_LT(Ms(first.endNs, second.startNs), kLate);
        }
    }
}

// An owner that adds itself again from its call is called again at once: 5000 calls end well
// before the 5 s that a pause of 1 ms between calls would take at the least.
TEST_F(BaseThreadTest, SharedThreadCallsTheNextPendingOwnerWithoutPause) {
    constexpr int kCalls = 5000;
    BaseThread thread(0, kShared, kHandleNewValue);
    RecordingThreadOwner owner;
    owner.SetAction([&](int index) {
        if (index + 1 < kCalls) thread.AddClient(1, &owner);
    });
    const uint64_t start = Now();
    ASSERT_TRUE(thread.AddClient(1, &owner));
    ASSERT_TRUE(owner.WaitForEnded(kCalls, 20000));
    EXPECT_LT(Ms(start, Now()), 0.8 * kCalls);
    thread.Exit();
    EXPECT_EQ(owner.Count(), static_cast<size_t>(kCalls));
}

TEST_F(BaseThreadTest, DeleteClientWaitsForTheOwnersRunningCall) {
    BaseThread thread(0, kShared, kHandleNewValue);
    auto owner = std::make_unique<RecordingThreadOwner>([](int) { platform::SleepMilliseconds(200); });
    ASSERT_TRUE(thread.AddClient(1, owner.get()));
    ASSERT_TRUE(owner->WaitForStarted(1, 5000));
    EXPECT_TRUE(thread.DeleteClient(owner.get()));
    // The caller may free the owner now: its call has returned.
    EXPECT_NE(owner->Calls()[0].endNs, 0u);
    owner.reset();
    thread.Exit();
}

TEST_F(BaseThreadTest, SharedThreadTakesNoOwnersAfterExit) {
    RecordingThreadOwner owner;
    BaseThread thread(0, kShared, kHandleNewValue);
    EXPECT_TRUE(thread.SetOwner(&owner, "BaseThreadTest.m_shared"));  // the owner is ignored
    ASSERT_TRUE(thread.AddClient(1, &owner));
    ASSERT_TRUE(owner.WaitForEnded(1, 5000));
    EXPECT_TRUE(thread.Restart(true, 1, 0));  // only ends a wait
    EXPECT_TRUE(thread.Exit());
    EXPECT_FALSE(thread.AddClient(2, &owner));
    EXPECT_FALSE(thread.Start(2, false, 0, 0));
    platform::SleepMilliseconds(50);
    EXPECT_EQ(owner.Count(), 1u);
    EXPECT_FALSE(thread.AddClient(1, nullptr));
}

TEST(BaseThreadTraceTest, AThreadWhoseLoggerIsAtDebugIsTracedUnderItsName) {
    platform::ScopedMachineRoot root;
    platform::RegistryKey levels =
        platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\TARQ\\" + BaseProgramName() + "\\log");
    levels.WriteDword("ThreadTrace", 6);
    levels.WriteDword("BaseThreadTest.m_traced", 6);
    BaseTestTables tables;
    BaseLogTestTables logTables;
    BaseFactoryEntry<RecordingLogWriter> file{false, 0, 1, 0};
    ThreadTraceEntryFactory entryTable{1};
    BaseFactoryEntry<ThreadTraceEntryImp> entryEntry{false, 0, 0, 0};
    ThreadTraceFactory traceTable{1};
    BaseFactoryEntry<ThreadTraceWin> traceEntry{false, 0, 0, 0};
    BaseThreadTestTable threads;
    ASSERT_TRUE(ThreadTrace().IsActive());

    RecordingThreadOwner owner;
    RecordingThreadOwner quietOwner;
    uint32_t traced = 0;
    {
        BaseThread thread(0, kDedicated, kHandleNewValue);
        BaseThread quiet(0, kDedicated, kHandleNewValue);
        thread.SetOwner(&owner, "BaseThreadTest.m_traced");
        quiet.SetOwner(&quietOwner, "BaseThreadTest.m_quiet");
        ASSERT_TRUE(thread.Start(0, false, 0, 0));
        ASSERT_TRUE(quiet.Start(0, false, 0, 0));
        ASSERT_TRUE(owner.WaitForEnded(1, 5000));
        ASSERT_TRUE(quietOwner.WaitForEnded(1, 5000));
        traced = owner.Calls()[0].threadId;
        EXPECT_TRUE(ThreadTrace().GetEntry(traced).IsValid());
        EXPECT_FALSE(ThreadTrace().GetEntry(quietOwner.Calls()[0].threadId).IsValid());
    }
    // Destroying the thread removes its entry.
    EXPECT_FALSE(ThreadTrace().GetEntry(traced).IsValid());
}

}  // namespace
