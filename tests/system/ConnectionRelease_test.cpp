// What a real tarq.testsvc child holds while many connections come and go, read from outside:
// threads, descriptors, sockets the peer has closed (CLOSE-WAIT) and processor time. Every bound
// is a generous one that only a connection left behind, a spinning thread or a serial release
// breaks. Connections are taken in one at a time, each with a thread of its own; under a sanitizer on
// a small busy machine a thousand of them take tens of seconds to come in and to go, and a client
// that comes after them waits that long for its answer.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/ProcessCpuTime.h"
#include "platform/testing/ProcessResources.h"
#include "tests/system/testing/SanitizedBuild.h"
#include "tests/system/testing/SspPacketPeer.h"
#include "tests/system/testing/TestServiceChild.h"

namespace {

// Threads and descriptors a released connection may leave behind in all (caches, share threads).
constexpr int kThreadSlack = 16;
constexpr int kDescriptorSlack = 16;
// The descriptors below its limit that the listening socket leaves to the program's own use.
constexpr int kDescriptorReserve = 64;
constexpr int kSettleLimitMs = 120000;
constexpr int kAnswerLimitMs = 60000;
class ConnectionReleaseTest : public ::testing::Test {
protected:
    // Starts the service and takes its baseline once it has settled.
    void StartService(int descriptorLimit = 0) {
        m_service.Configure();
        ASSERT_TRUE(m_service.Start(TESTSVC_PATH, descriptorLimit));
        platform::SleepMilliseconds(500);
        const std::optional<platform::ProcessResources> base =
            platform::ReadProcessResources(m_service.Pid());
        ASSERT_TRUE(base);
        m_baseline = *base;
    }
    platform::ProcessResources Now() {
        return platform::ReadProcessResources(m_service.Pid()).value_or(platform::ProcessResources{});
    }
    int CloseWait() { return platform::CountCloseWaitSockets(m_service.Port()).value_or(-1); }
    bool Settled() {
        const platform::ProcessResources now = Now();
        return now.threads <= m_baseline.threads + kThreadSlack &&
               now.descriptors <= m_baseline.descriptors + kDescriptorSlack && CloseWait() == 0;
    }
    // Waits until the threads and descriptors are back near the baseline and no socket waits in
    // CLOSE-WAIT; the ms it took, or -1 past the limit.
    int WaitUntilSettled() {
        const uint32_t start = platform::TickCount();
        while (!Settled()) {
            if (platform::TickCount() - start > kSettleLimitMs) return -1;
            platform::SleepMilliseconds(100);
        }
        return static_cast<int>(platform::TickCount() - start);
    }
    // Processor time the service uses over one second, in ms.
    int CpuMsPerSecond() {
        const uint64_t before = platform::ProcessCpuTimeMicroseconds(m_service.Pid()).value_or(0);
        platform::SleepMilliseconds(1000);
        return static_cast<int>((platform::ProcessCpuTimeMicroseconds(m_service.Pid()).value_or(0) - before) /
                                1000);
    }
    void ExpectAnswered() {
        ssp_peer::Peer good;
        ASSERT_TRUE(good.Connect(m_service.Port()));
        // The service interface refuses GET, with the connection's fresh session number.
        const std::optional<ssp_peer::Packet> reply =
            good.Ask(ssp_peer::Request(-1, "GET", "service"), kAnswerLimitMs);
        ASSERT_TRUE(reply);
        EXPECT_GE(reply->session, 391);
    }
    void Report(const char* what, const platform::ProcessResources& seen, int settleMs) {
        const platform::ProcessResources now = Now();
        std::printf(
            "%s: baseline %d threads %d descriptors %lld KB; under load %d threads %d descriptors; "
            "settled after %d ms at %d threads %d descriptors %lld KB, %d in CLOSE-WAIT\n",
            what, m_baseline.threads, m_baseline.descriptors, static_cast<long long>(m_baseline.residentKb),
            seen.threads, seen.descriptors, settleMs, now.threads, now.descriptors,
            static_cast<long long>(now.residentKb), CloseWait());
    }

    TestServiceChild m_service;
    platform::ProcessResources m_baseline;
};

TEST_F(ConnectionReleaseTest, AThousandIdleConnectionsClosedByTheirPeersAreLetGo) {
    constexpr int kConnections = 1000;
    StartService();
    std::vector<ssp_peer::Peer> peers(kConnections);
    for (ssp_peer::Peer& peer : peers) ASSERT_TRUE(peer.Connect(m_service.Port()));
    // Connections are taken in in the order they came: a client after them answered means every
    // one of them is held before they close.
    ExpectAnswered();
    const platform::ProcessResources loaded = Now();
    EXPECT_GE(loaded.descriptors, m_baseline.descriptors + kConnections);
    peers.clear();
    const int settleMs = WaitUntilSettled();
    Report("1000 idle connections", loaded, settleMs);
    EXPECT_GE(settleMs, 0);
    EXPECT_EQ(CloseWait(), 0);
    ExpectAnswered();
    EXPECT_EQ(m_service.Stop(), 0);
}

TEST_F(ConnectionReleaseTest, ConnectAndCloseCyclesAtTheDescriptorLimitLeaveNothingBehindAndNothingSpinning) {
    constexpr int kCycles = 1500;
    constexpr int kDescriptorLimit = 1024;
    // More than fit: each held connection takes its socket and its event loop's wake descriptor.
    constexpr int kOpen = 700;
    constexpr int kBound = kDescriptorLimit - kDescriptorReserve;
    StartService(kDescriptorLimit);
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        ssp_peer::Peer peer;
        ASSERT_TRUE(peer.Connect(m_service.Port()));
    }
    // One client that never waits: its connections pile up until the service is at its reserve
    // below the limit, from where each connection it accepts is closed at once.
    std::vector<ssp_peer::Peer> open(kOpen);
    for (ssp_peer::Peer& peer : open) ASSERT_TRUE(peer.Connect(m_service.Port()));
    const uint32_t loadStart = platform::TickCount();
    while (Now().descriptors < kBound - kDescriptorSlack && platform::TickCount() - loadStart < kSettleLimitMs)
        platform::SleepMilliseconds(100);
    platform::SleepMilliseconds(1000);
    const platform::ProcessResources loaded = Now();
    EXPECT_GE(loaded.descriptors, kBound - kDescriptorSlack);
    EXPECT_LE(loaded.descriptors, kBound + kDescriptorSlack);
    open.clear();
    const int settleMs = WaitUntilSettled();
    Report("1500 connect-and-close cycles and 700 held at 1024 descriptors", loaded, settleMs);
    EXPECT_GE(settleMs, 0);
    // An idle service: a spinning thread would use about a processor.
    const int cpuMs = CpuMsPerSecond();
    std::printf("processor time after the cycles: %d ms per second\n", cpuMs);
    EXPECT_LT(cpuMs, 500);
    ExpectAnswered();
    const uint32_t stopStart = platform::TickCount();
    EXPECT_EQ(m_service.Stop(), 0);
    const uint32_t stopMs = platform::TickCount() - stopStart;
    std::printf("stopped %u ms after SIGTERM\n", stopMs);
    // From idle a stop takes about a second; threads still spinning on dead loops made it 40 s.
    EXPECT_LT(stopMs, 15000u);
}

// Started with a soft descriptor limit far below its hard one, the service takes the hard one: a
// flood of silent connections that the soft one could not hold keeps no client waiting.
TEST_F(ConnectionReleaseTest, TheSoftDescriptorLimitIsRaisedToTheHardOneAtStart) {
    constexpr int kSoftLimit = 256;
    constexpr int kSilent = 600;
    const int hard = platform::DescriptorHardLimit();
    ASSERT_GE(hard, 4 * kSilent);
    ASSERT_TRUE(platform::SetDescriptorSoftLimit(kSoftLimit));
    StartService();
    ASSERT_TRUE(platform::SetDescriptorSoftLimit(hard));
    std::vector<ssp_peer::Peer> silent(kSilent);
    for (ssp_peer::Peer& peer : silent) ASSERT_TRUE(peer.Connect(m_service.Port()));
    ssp_peer::Peer good;
    ASSERT_TRUE(good.Connect(m_service.Port()));
    // Well within the idle limit (60 s), after which the soft limit would have let it in.
    const std::optional<ssp_peer::Packet> reply = good.Ask(ssp_peer::Request(-1, "GET", "service"), 20000);
    EXPECT_TRUE(reply);
    EXPECT_GE(Now().descriptors, kSilent);
    EXPECT_EQ(m_service.Stop(), 0);
}

TEST_F(ConnectionReleaseTest, AFloodOfUpToTenThousandConnectionsDrainsInSeconds) {
    const int wanted = kSanitized ? 1000 : 10000;
    // Each connection the service holds takes its socket and its event loop's wake descriptor.
    constexpr int kDescriptorsPerConnection = 2;
    const int limit = platform::DescriptorHardLimit();
    const int connections = std::min(wanted, (limit - 256) / kDescriptorsPerConnection);
    ASSERT_GE(connections, 1000);
    StartService(limit);
    // Threads are sampled while the connections come and go.
    std::atomic<bool> flooding{true};
    std::atomic<int> peakThreads{0};
    std::thread sampler([&] {
        while (flooding.load()) {
            peakThreads.store(std::max(peakThreads.load(), Now().threads));
            platform::SleepMilliseconds(20);
        }
    });
    const uint32_t floodStart = platform::TickCount();
    for (int i = 0; i < connections; ++i) {
        ssp_peer::Peer peer;
        ASSERT_TRUE(peer.Connect(m_service.Port()));
    }
    const uint32_t floodMs = platform::TickCount() - floodStart;
    const int settleMs = WaitUntilSettled();
    flooding.store(false);
    sampler.join();
    std::printf(
        "flood of %d connections in %u ms (descriptor limit %d): peak %d threads (baseline %d), "
        "drained %d ms after the last one\n",
        connections, floodMs, limit, peakThreads.load(), m_baseline.threads, settleMs);
    EXPECT_GE(settleMs, 0);
    ExpectAnswered();
    EXPECT_EQ(m_service.Stop(), 0);
}

TEST_F(ConnectionReleaseTest, PeersThatAnnounceFourMegabytesGiveTheirMemoryBackWhenGone) {
    constexpr int kConnections = 400;
    // Each sends a quarter of the payload its header claims, and no more.
    constexpr size_t kSent = size_t{1} << 20;
    constexpr int64_t kSentKb = kConnections * static_cast<int64_t>(kSent / 1024);
    // Near the baseline: the large blocks and areas of the payloads go back within two decay
    // periods of their last use; what stays is the small classes' free blocks and what the
    // allocator keeps of the readers' heap (a few MB). A pool or the kept areas holding their
    // budget (64 MiB each) breaks it.
    constexpr int64_t kSlackKb = 32 * 1024;
    if (kSanitized) GTEST_SKIP() << "the sanitizer runtime's quarantine holds freed memory of its own";
    StartService();
    const std::string packet = "SSP/1.0 SET control.test\r\n length=4194304\r\n" + std::string(kSent, 'x');
    std::vector<ssp_peer::Peer> peers(kConnections);
    for (ssp_peer::Peer& peer : peers) ASSERT_TRUE(peer.Connect(m_service.Port()) && peer.Send(packet));
    ExpectAnswered();
    // The service holds what was sent once its readers have taken it in.
    int64_t peakKb = 0;
    const uint32_t loadStart = platform::TickCount();
    while (peakKb < m_baseline.residentKb + kSentKb * 9 / 10 &&
           platform::TickCount() - loadStart < kSettleLimitMs) {
        peakKb = std::max(peakKb, Now().residentKb);
        platform::SleepMilliseconds(100);
    }
    EXPECT_GE(peakKb, m_baseline.residentKb + kSentKb * 9 / 10);
    peers.clear();
    EXPECT_GE(WaitUntilSettled(), 0);
    const uint32_t goneStart = platform::TickCount();
    while (Now().residentKb > m_baseline.residentKb + kSlackKb &&
           platform::TickCount() - goneStart < kSettleLimitMs)
        platform::SleepMilliseconds(100);
    const int64_t afterKb = Now().residentKb;
    std::printf(
        "%d peers announcing 4 MB, sending 1 MB: baseline %lld KB, peak %lld KB, %lld KB once they had "
        "gone (%u ms after they were let go)\n",
        kConnections, static_cast<long long>(m_baseline.residentKb), static_cast<long long>(peakKb),
        static_cast<long long>(afterKb), platform::TickCount() - goneStart);
    EXPECT_LE(afterKb, m_baseline.residentKb + kSlackKb);
    ExpectAnswered();
    EXPECT_EQ(m_service.Stop(), 0);
}

}  // namespace
