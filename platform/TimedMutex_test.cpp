/*
 * Exercises the mutex from its owner and from helper threads: nested levels, timeouts, an unlock
 * by a stranger, hand-over to a waiter and mutual exclusion. Since the owner's own Lock succeeds
 * at once, whether the mutex is held can only be probed from another thread, which
 * LockFromOtherThread starts and joins for each probe.
 */
#include "platform/TimedMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Whether another thread gets the mutex within `timeoutMs`; it releases it again at once.
bool LockFromOtherThread(TimedMutex& mutex, int timeoutMs) {
    bool locked = false;
    // The join orders the helper's write of `locked` before the read below, so a plain bool will
    // do.
    std::thread([&] {
        locked = mutex.Lock(timeoutMs);
        if (locked) mutex.Unlock();
    }).join();
    return locked;
}

TEST(TimedMutexTest, TheOwnerLocksAgainAndMustUnlockEachLevel) {
    TimedMutex mutex;
    ASSERT_TRUE(mutex.Lock(-1));
    ASSERT_TRUE(mutex.Lock(0));
    ASSERT_TRUE(mutex.TryLock());
    EXPECT_TRUE(mutex.IsOwnedByCurrentThread());

    mutex.Unlock();
    mutex.Unlock();
    // Three levels less two unlocks leaves one, so the mutex is still held.
    EXPECT_FALSE(LockFromOtherThread(mutex, 0));
    EXPECT_TRUE(mutex.IsOwnedByCurrentThread());

    mutex.Unlock();
    EXPECT_FALSE(mutex.IsOwnedByCurrentThread());
    EXPECT_TRUE(LockFromOtherThread(mutex, 0));
}

TEST(TimedMutexTest, AWaitForAHeldMutexTimesOut) {
    TimedMutex mutex;
    ASSERT_TRUE(mutex.Lock(-1));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(LockFromOtherThread(mutex, 100));
    // The start is taken before the helper computes its deadline on the same steady clock, so a
    // timeout cannot come out shorter than 100 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_TRUE(mutex.IsOwnedByCurrentThread());
    mutex.Unlock();
}

TEST(TimedMutexTest, AnUnlockByAThreadThatDoesNotOwnItDoesNothing) {
    TimedMutex mutex;
    ASSERT_TRUE(mutex.Lock(-1));
    std::thread([&] {
        mutex.Unlock();
        EXPECT_FALSE(mutex.IsOwnedByCurrentThread());
    }).join();

    EXPECT_TRUE(mutex.IsOwnedByCurrentThread());
    EXPECT_FALSE(LockFromOtherThread(mutex, 0));
    mutex.Unlock();
    mutex.Unlock();  // no longer the owner: nothing happens
    EXPECT_TRUE(LockFromOtherThread(mutex, 0));
}

TEST(TimedMutexTest, AWaiterGetsTheMutexWhenTheOwnerReleasesIt) {
    TimedMutex mutex;
    ASSERT_TRUE(mutex.Lock(-1));
    std::atomic<bool> waiting{false};
    std::atomic<bool> owned{false};
    std::thread waiter([&] {
        waiting = true;
        owned = mutex.Lock(-1) && mutex.IsOwnedByCurrentThread();
        mutex.Unlock();
    });
    while (!waiting) std::this_thread::yield();
    // `waiting` is set before the waiter calls Lock, so it may be asleep or not there yet; it must
    // get the mutex either way.
    mutex.Unlock();
    waiter.join();
    EXPECT_TRUE(owned);
    EXPECT_FALSE(mutex.IsOwnedByCurrentThread());
}

// A waiter that gave up leaves the mutex marked as waited for; the next release must still
// wake the waiter that stayed.
TEST(TimedMutexTest, AWaiterThatTimedOutDoesNotLeaveTheNextOneAsleep) {
    TimedMutex mutex;
    ASSERT_TRUE(mutex.Lock(-1));
    EXPECT_FALSE(LockFromOtherThread(mutex, 30));
    std::atomic<bool> owned{false};
    std::thread waiter([&] {
        // Bounded, so that a lost wake-up ends in a failed expectation instead of a test that
        // hangs.
        owned = mutex.Lock(10000);
        if (owned) mutex.Unlock();
    });
    // Gives the waiter time to fall asleep. It finds the word already at 2 and sleeps without an
    // exchange of its own first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    mutex.Unlock();
    waiter.join();
    EXPECT_TRUE(owned);
    EXPECT_TRUE(LockFromOtherThread(mutex, 0));
}

TEST(TimedMutexTest, ExcludesOtherThreads) {
    TimedMutex mutex;
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    int counter = 0;  // guarded by mutex; ThreadSanitizer reports any unguarded access
    int inside = 0;
    bool overlapped = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                EXPECT_TRUE(mutex.Lock(-1));
                EXPECT_TRUE(mutex.Lock(1000));  // nested
                // A second thread in here at the same time would make this 2.
                overlapped = overlapped || ++inside != 1;
                ++counter;
                --inside;
                mutex.Unlock();
                mutex.Unlock();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(overlapped);
    // 4 threads of 2000 rounds make 8000; a lost increment would leave fewer.
    EXPECT_EQ(counter, kThreads * kRounds);
}

}  // namespace
}  // namespace platform
