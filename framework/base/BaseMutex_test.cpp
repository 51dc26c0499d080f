/*
 * Checks the mutex body, the guard over it, the log entry of a timed-out lock, and how references
 * take mutexes from the table. Contention is made by holding the mutex on the test thread and
 * trying it from a second one, since the same thread would simply re-enter. Short waits of 30 or
 * 50 ms keep the expected time-outs quick. Tests that need a table create it first, so that it
 * outlives the references made from it.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "framework/base/BaseLock.h"
#include "framework/base/BaseLog.h"
#include "framework/base/BaseMutexWin.h"
#include "framework/base/testing/BaseLogTestTables.h"
#include "framework/base/testing/BaseTestTables.h"
#include "framework/base/testing/RecordingLogWriter.h"
#include "platform/testing/ScopedMachineRoot.h"

namespace {

// Runs f on another thread and answers its result.
template <class F>
auto OnOtherThread(F f) {
    // get() blocks until f has finished, so lambdas may capture locals by reference and the steps
    // of a test stay in order.
    return std::async(std::launch::async, f).get();
}

TEST(BaseMutexWin, WaitTimes) {
    EXPECT_EQ(BaseMutexWin(0).GetTimeout(), 2000);
    EXPECT_EQ(BaseMutexWin(-1).GetTimeout(), 2000);
    EXPECT_EQ(BaseMutexWin(4000).GetTimeout(), 4000);
}

TEST(BaseMutexWin, TimedOutLockGivesUpAndSeesTheHolder) {
    BaseMutexWin mutex(50);
    ASSERT_TRUE(mutex.Lock(17));
    // The failed attempt stores nothing, so the code stays 17 and not 3.
    EXPECT_FALSE(OnOtherThread([&] { return mutex.Lock(3); }));
    EXPECT_EQ(mutex.GetLastCode(), 17);
    mutex.Unlock(0);
    EXPECT_EQ(mutex.GetLastCode(), -1);
    // Lock and Unlock run in one lambda because the mutex belongs to the thread that took it.
    EXPECT_TRUE(OnOtherThread([&] {
        bool locked = mutex.Lock(3);
        mutex.Unlock(3);
        return locked;
    }));
}

TEST(BaseMutexWin, ReentrantNeedsEveryUnlock) {
    BaseMutexWin mutex(50);
    ASSERT_TRUE(mutex.Lock(1));
    ASSERT_TRUE(mutex.Lock(2));
    EXPECT_EQ(mutex.GetLastCode(), 2);
    EXPECT_TRUE(mutex.Unlock(2));
    EXPECT_EQ(mutex.GetLastCode(), -1);  // a single value, not a stack
    // Two locks and one unlock leave one level held, although the code already reads -1.
    EXPECT_FALSE(OnOtherThread([&] { return mutex.Lock(3); }));
    EXPECT_TRUE(mutex.Unlock(1));
    EXPECT_TRUE(OnOtherThread([&] {
        bool locked = mutex.Lock(3);
        mutex.Unlock(3);
        return locked;
    }));
}

TEST(BaseMutexWin, UnlockByAnotherThreadOnlyClearsTheCode) {
    BaseMutexWin mutex(50);
    ASSERT_TRUE(mutex.Lock(5));
    EXPECT_TRUE(OnOtherThread([&] { return mutex.Unlock(9); }));
    EXPECT_EQ(mutex.GetLastCode(), -1);
    // A code of -1 therefore doesn't prove that the mutex is free.
    EXPECT_FALSE(OnOtherThread([&] { return mutex.Lock(3); }));  // still held by this thread
    mutex.Unlock(5);
}

TEST(BaseLock, GuardRules) {
    BaseTestTables tables;
    BaseMutexRef ref(50);
    ASSERT_NE(ref.Get(), nullptr);
    {
        BaseLock guard(ref);
        EXPECT_FALSE(guard.Unlock());
        EXPECT_TRUE(guard.Lock(4));
        // Were a second level taken here, the check after this block would show whether the guard
        // had given back both.
        EXPECT_FALSE(guard.Lock(4));  // already held: no second level
        EXPECT_EQ(guard.GetHolderCode(), 4);
        EXPECT_FALSE(OnOtherThread([&] {
            BaseLock other(ref);
            return other.Lock(8);
        }));
    }
    // The guard went out of scope without an Unlock call, so this succeeds only if its destructor
    // released the mutex.
    EXPECT_TRUE(OnOtherThread([&] {
        BaseLock other(ref);
        return other.Lock(8);
    }));
}

// The logging lock step: a time-out writes one entry with the site's level, code, origin,
// text and the holder's code; a taken lock writes nothing.
TEST(BaseLock, TimeOutIsLoggedWithTheHolder) {
    platform::ScopedMachineRoot root;
    BaseTestTables tables;
    BaseLogTestTables logTables;
    BaseFactoryEntry<RecordingLogWriter> recorder{false, 0, 1, 0};
    struct Case {
        const char* origin;
        const char* text;  // null: the default text
        int level;
        const char* written;
    };
    const Case cases[] = {
        {"", nullptr, 2, "mutex timeout"},
        {"TarqSomething::Exit", "Exit mutex timeout", 2, "Exit mutex timeout"},
        {"eventLoop", "mutex timeout", 3, "mutex timeout"},
    };
    BaseMutexRef ref(30);
    for (const Case& c : cases) {
        BaseLog log(6);
        RecordingLogWriter::At(1)->Clear();
        BaseLock holder(ref);
        // The holder's 41 differs from the waiter's 7, so the entry shows which code landed in
        // which field.
        ASSERT_TRUE(holder.Lock(41));
        EXPECT_FALSE(OnOtherThread([&] {
            BaseLock lock(ref);
            // A null text picks the shorter overload, which must supply both the default text and
            // level 2.
            return c.text ? lock.Lock(7, log, c.origin, c.text, c.level) : lock.Lock(7, log, c.origin);
        }));
        holder.Unlock();
        std::vector<RecordingLogWriter::Entry> entries;
        // Entries with the text "log name = " are left out, so that the count covers just the
        // time-out.
        for (const auto& e : RecordingLogWriter::At(1)->Entries())
            if (e.text != "log name = ") entries.push_back(e);
        ASSERT_EQ(entries.size(), 1u) << c.written;
        EXPECT_EQ(entries[0].level, c.level);
        EXPECT_EQ(entries[0].number2, 7);
        EXPECT_EQ(entries[0].text, c.origin);
        // Text and holder's code are joined by a tab: the first case gives "mutex timeout", a tab,
        // then 41.
        EXPECT_EQ(entries[0].text2, std::string(c.written) + "\t41");

        RecordingLogWriter::At(1)->Clear();
        BaseLock lock(ref);
        EXPECT_TRUE(lock.Lock(8, log, c.origin));
        EXPECT_TRUE(RecordingLogWriter::At(1)->Entries().empty());
    }
}

TEST(BaseLock, WithoutTableThereIsNoMutex) {
    // No table has been set up in this test, so the constructor leaves the mutex null.
    BaseMutexRef ref;
    EXPECT_EQ(ref.Get(), nullptr);
    BaseLock guard(ref);
    EXPECT_FALSE(guard.Lock(1));
    EXPECT_FALSE(guard.Unlock());
    ref.Release();
}

TEST(BaseMutexRef, EveryReferenceHasItsOwnMutexFromTheTable) {
    BaseTestTables tables;
    BaseMutexFactory* table = BaseMutexFactory::Instance();
    // The count is compared with this starting value, so mutexes that already exist don't disturb
    // the result.
    int live = table->GetCount(0, false);
    {
        BaseMutexRef a(0), b(0);
        EXPECT_NE(a.Get(), b.Get());
        EXPECT_EQ(table->GetCount(0, false), live + 2);
    }
    EXPECT_EQ(table->GetCount(0, false), live);
}

}  // namespace
