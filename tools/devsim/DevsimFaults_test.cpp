#include "tools/devsim/DevsimFaults.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// A test scripts a number while the unit's thread takes it in a loop (as the G.711-in port does
// after each block): every number scripted is taken once, none is lost between the look and the
// removal.
TEST(DevsimFaultsTest, ANumberScriptedWhileTheUnitTakesIsTakenOnce) {
    DevsimFaults faults;
    constexpr int kRounds = 50000;
    std::atomic<bool> done{false};
    long long taken = 0;
    std::thread unit([&] {
        while (!done.load()) {
            taken += faults.TakeNumber("echo", "g711in");
            std::this_thread::yield();
        }
        taken += faults.TakeNumber("echo", "g711in");
    });
    long long scripted = 0;
    for (int round = 1; round <= kRounds; ++round) {
        // The next one goes in once the last is gone, taken or lost.
        while (faults.Number("echo", "g711in", 0) != 0) std::this_thread::yield();
        if (!faults.Apply("echo g711in " + std::to_string(round))) break;
        scripted += round;
    }
    while (faults.Number("echo", "g711in", 0) != 0) std::this_thread::yield();
    done = true;
    unit.join();
    EXPECT_EQ(scripted, kRounds * (kRounds + 1LL) / 2);
    EXPECT_EQ(taken, scripted);
}

}  // namespace
