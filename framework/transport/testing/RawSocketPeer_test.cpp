#include "framework/transport/testing/RawSocketPeer.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// A peer that polls a silent socket with a short limit sleeps for the whole limit, so that a loop
// of such waits does not spin.
TEST(RawSocketPeerTest, WaitingOnASilentSocketLastsTheWholeLimit) {
    raw_peer::Pair pair = raw_peer::ConnectedPair();
    for (const int limitMs : {1, 100, 250}) {
        const Clock::time_point start = Clock::now();
        EXPECT_FALSE(raw_peer::WaitReadable(pair.peer, limitMs));
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(limitMs)) << limitMs;
    }
}

TEST(RawSocketPeerTest, WaitingOnAReadableSocketAnswersAtOnce) {
    raw_peer::Pair pair = raw_peer::ConnectedPair();
    ASSERT_TRUE(raw_peer::SendAll(pair.accepted, "x"));
    EXPECT_TRUE(raw_peer::WaitReadable(pair.peer, 60000));
    pair.accepted.Shutdown(platform::ShutdownHow::kBoth);
    EXPECT_TRUE(raw_peer::WaitReadable(pair.peer, 60000));  // the close is readable too
}

}  // namespace
