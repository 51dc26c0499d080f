// The idle limit of a real tarq.testsvc child: a connection that sends nothing after its first
// request is ended by the server after more than 60 s, at the sweep's next probe (one session,
// probed every 5 s); so are connections that never send a byte. Slow by nature (a minute each).
// The upper bounds are ones only a connection never ended breaks: connections are taken in one at
// a time, each with a thread of its own, which under a sanitizer on a small busy machine is slow.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "tests/system/testing/SanitizedBuild.h"
#include "tests/system/testing/SspPacketPeer.h"
#include "tests/system/testing/TestServiceChild.h"

namespace {

TEST(IdleSessionTest, AnIdleConnectionIsEndedAfterTheSixtySecondLimit) {
    TestServiceChild service;
    service.Configure();
    ASSERT_TRUE(service.Start(TESTSVC_PATH));
    ssp_peer::Peer peer;
    ASSERT_TRUE(peer.Connect(service.Port()));
    // The first packet makes the session; KEEP is never answered.
    ASSERT_TRUE(peer.Send(ssp_peer::Request(-1, "KEEP", "control.test")));
    const auto lastRequest = std::chrono::steady_clock::now();
    ASSERT_TRUE(peer.Closed(120000));
    const auto idle = std::chrono::steady_clock::now() - lastRequest;
    EXPECT_GE(idle, std::chrono::seconds(60));
    EXPECT_LE(idle, std::chrono::seconds(90));
    EXPECT_EQ(service.Stop(), 0);
}

TEST(IdleSessionTest, AThousandConnectionsThatNeverSendAByteAreEndedAfterTheIdleLimit) {
    // Fewer under a sanitizer, which takes each in about ten times more slowly.
    constexpr int kSilent = kSanitized ? 300 : 1000;
    TestServiceChild service;
    service.Configure();
    ASSERT_TRUE(service.Start(TESTSVC_PATH));
    std::vector<ssp_peer::Peer> silent(kSilent);
    for (ssp_peer::Peer& peer : silent) ASSERT_TRUE(peer.Connect(service.Port()));
    const auto opened = std::chrono::steady_clock::now();
    int closed = 0;
    for (ssp_peer::Peer& peer : silent) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opened);
        if (peer.Closed(static_cast<int>(std::max<int64_t>(1, 180000 - waited.count())))) ++closed;
    }
    EXPECT_EQ(closed, kSilent);
    EXPECT_GE(std::chrono::steady_clock::now() - opened, std::chrono::seconds(60));
    ssp_peer::Peer good;
    ASSERT_TRUE(good.Connect(service.Port()));
    EXPECT_TRUE(good.Ask(ssp_peer::Request(-1, "GET", "service")));
    EXPECT_EQ(service.Stop(), 0);
}

}  // namespace
