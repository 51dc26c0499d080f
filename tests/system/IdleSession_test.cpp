// The idle limit of a real tarq.testsvc child: a connection that sends nothing after its first
// request is ended by the server after more than 60 s, at the sweep's next probe (one session,
// probed every 5 s). Slow by nature: the only test of this executable.

#include <gtest/gtest.h>

#include <chrono>

#include "tests/system/testing/SspPacketPeer.h"
#include "tests/system/testing/TestServiceChild.h"

namespace {

TEST(IdleSessionTest, AnIdleConnectionIsEndedBetweenSixtyAndSixtySixSeconds) {
    TestServiceChild service;
    service.Configure();
    ASSERT_TRUE(service.Start(TESTSVC_PATH));
    ssp_peer::Peer peer;
    ASSERT_TRUE(peer.Connect(service.Port()));
    // The first packet makes the session; KEEP is never answered.
    ASSERT_TRUE(peer.Send(ssp_peer::Request(-1, "KEEP", "control.test")));
    const auto lastRequest = std::chrono::steady_clock::now();
    ASSERT_TRUE(peer.Closed(70000));
    const auto idle = std::chrono::steady_clock::now() - lastRequest;
    EXPECT_GE(idle, std::chrono::seconds(60));
    EXPECT_LE(idle, std::chrono::seconds(66));
    EXPECT_EQ(service.Stop(), 0);
}

}  // namespace
