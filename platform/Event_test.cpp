/*
 * Tests Event through its public calls: a constructor taking manual reset and initial state, then
 * Set, Reset and Wait with a limit in milliseconds. Released starts several waiters against one
 * Set and counts those let through, which separates the two reset modes. The other tests look at
 * the state with Wait(0), or run real threads to check timeouts, wakes and hand-overs.
 */
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace platform {
namespace {

// How many of `count` threads, each waiting up to `timeoutMs`, see the event set.
int Released(Event& event, int count, int timeoutMs) {
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < count; ++i) {
        waiters.emplace_back([&] {
            if (event.Wait(timeoutMs)) ++released;
        });
    }
    // Some waiters may not have reached Wait yet; they still count, because an event that is set
    // lets a later Wait through.
    event.Set();
    // The threads hold references to released and event, so all must end before the count is read
    // and the locals go away.
    for (std::thread& waiter : waiters) waiter.join();
    return released;
}

TEST(EventTest, AnAutoResetEventReleasesOneWaiterPerSet) {
    Event event(false, false);
    // Three of the four waiters are expected to run out their 300 ms.
    EXPECT_EQ(Released(event, 4, 300), 1);
    EXPECT_FALSE(event.Wait(0));  // the released waiter reset it
}

TEST(EventTest, AManualResetEventReleasesEveryWaiterAndStaysSet) {
    Event event(true, false);
    EXPECT_EQ(Released(event, 4, 10000), 4);
    EXPECT_TRUE(event.Wait(0));
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, SettingTwiceBeforeAnyWaitStillReleasesOnlyOne) {
    Event event(false, false);
    event.Set();
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, StartsAsAsked) {
    Event autoSet(false, true);
    EXPECT_TRUE(autoSet.Wait(0));
    EXPECT_FALSE(autoSet.Wait(0));

    Event manualSet(true, true);
    EXPECT_TRUE(manualSet.Wait(0));
    EXPECT_TRUE(manualSet.Wait(0));
}

TEST(EventTest, AWaitTimesOutWhenNothingSetsIt) {
    Event event(true, false);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.Wait(50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(EventTest, ASetWakesAThreadAlreadyWaiting) {
    for (const bool manualReset : {false, true}) {
        Event event(manualReset, false);
        std::atomic<bool> waiting{false};
        bool woke = false;
        std::thread waiter([&] {
            waiting = true;
            woke = event.Wait(-1);
        });
        while (!waiting) std::this_thread::yield();
        // The flag is raised just before Wait, so it alone doesn't show that the thread is asleep.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it block in Wait
        event.Set();
        waiter.join();
        EXPECT_TRUE(woke) << "manualReset " << manualReset;
    }
}

TEST(EventTest, TwoThreadsHandingTurnsBackAndForthNeverMissASet) {
    // Each side sets the other's event and waits for its own: a lost wake stops the exchange.
    Event ping(false, false);
    Event pong(false, false);
    constexpr int kRounds = 20000;
    std::atomic<int> missed{0};
    std::thread other([&] {
        for (int i = 0; i < kRounds && missed == 0; ++i) {
            if (!ping.Wait(10000)) ++missed;
            // Set even after a miss, so that the main thread wakes and sees missed instead of
            // waiting out its own limit.
            pong.Set();
        }
    });
    for (int i = 0; i < kRounds && missed == 0; ++i) {
        ping.Set();
        if (!pong.Wait(10000)) ++missed;
    }
    other.join();
    EXPECT_EQ(missed, 0);
    // Each Set was used up by one Wait, so neither event may be left set.
    EXPECT_FALSE(ping.Wait(0));
    EXPECT_FALSE(pong.Wait(0));
}

}  // namespace
}  // namespace platform
