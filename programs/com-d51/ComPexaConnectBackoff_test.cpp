// The reconnection back-off on a clock of the test's own: free retries for 10 s after a series
// began, then none before 30 s after the last failure, a new series after the wait, and at once
// after a connection that was up; the generator's numbers against the known sequence of its form.
#include "programs/com-d51/ComPexaConnectBackoff.h"

#include <gtest/gtest.h>

namespace {

class SteppedBackoff : public kq_d51::ComPexaConnectBackoff {
public:
    int64_t now = 0;

protected:
    int64_t NowMs() const override { return now; }
};

// A failed attempt at the time.
void Fail(SteppedBackoff& backoff, int64_t at) {
    backoff.now = at;
    ASSERT_TRUE(backoff.MayConnect(0, 0)) << at;
    backoff.Attempt();
    backoff.Ended(true);
}

TEST(ComPexaConnectBackoff, TheGeneratorGivesTheSequenceOfItsForm) {
    kq_d51::ComPexaConnectBackoff backoff;
    backoff.Seed(1);
    // state * 214013 + 2531011, bits 16 to 30: from seed 1 the well-known 41, 18467, 6334, 26500.
    EXPECT_EQ(backoff.Draw(), 41);
    EXPECT_EQ(backoff.Draw(), 18467);
    EXPECT_EQ(backoff.Draw(), 6334);
    EXPECT_EQ(backoff.Draw(), 26500);
    backoff.Seed(0);
    EXPECT_EQ(backoff.Draw(), 38);
}

TEST(ComPexaConnectBackoff, TheWaitSpansThirtyToNinetySeconds) {
    const struct {
        int draw, seconds;
    } cases[] = {{0, 30}, {38, 30}, {327, 30}, {328, 30}, {16383, 59}, {16384, 60}, {32766, 89}, {32767, 90}};
    for (const auto& c : cases) EXPECT_EQ(kq_d51::ComPexaConnectBackoff::WaitSeconds(c.draw), c.seconds) << c.draw;
}

TEST(ComPexaConnectBackoff, RetriesAreFreeForTenSecondsThenWaitForTheDrawnTime) {
    SteppedBackoff backoff;
    backoff.now = 1000000;
    for (int64_t at = 1000000; at <= 1010000; at += 1000) Fail(backoff, at);
    // Unit 0 and channel 0 seed 0: the draw is 38, a wait of 30 s after the last failure.
    backoff.now = 1010001;
    EXPECT_FALSE(backoff.MayConnect(0, 0));
    backoff.now = 1010000 + 29999;
    EXPECT_FALSE(backoff.MayConnect(0, 0));
    backoff.now = 1010000 + 30000;
    EXPECT_TRUE(backoff.MayConnect(0, 0));
    backoff.Attempt();
    backoff.Ended(true);
    // A new series: free again for 10 s.
    backoff.now += 5000;
    EXPECT_TRUE(backoff.MayConnect(0, 0));
}

TEST(ComPexaConnectBackoff, AConnectionThatWasUpReconnectsAtOnce) {
    SteppedBackoff backoff;
    Fail(backoff, 0);
    Fail(backoff, 9000);
    // Up at 9500, within the series' free time; closed by the device at 12000, when the series is
    // old and the last failure recent: the close begins a new series.
    backoff.now = 9500;
    ASSERT_TRUE(backoff.MayConnect(0, 0));
    backoff.Attempt();
    backoff.now = 12000;
    backoff.Ended(false);
    EXPECT_TRUE(backoff.MayConnect(0, 0));
    backoff.Attempt();
    backoff.Ended(true);
    backoff.now = 13000;
    EXPECT_TRUE(backoff.MayConnect(0, 0)) << "the series began at 12000";
}

// The model query asks one peer after another: a dead address's wait never holds back the next.
TEST(ComPexaConnectBackoff, AnotherPeerBeginsASeriesOfItsOwn) {
    SteppedBackoff backoff;
    backoff.Aim("192.0.2.1", 80);
    for (int64_t at = 0; at <= 10000; at += 5000) Fail(backoff, at);
    backoff.now = 12000;
    EXPECT_FALSE(backoff.MayConnect(0, 0)) << "the dead peer waits";
    backoff.Aim("192.0.2.1", 80);
    EXPECT_FALSE(backoff.MayConnect(0, 0)) << "the same peer again";
    backoff.Aim("192.0.2.2", 80);
    EXPECT_TRUE(backoff.MayConnect(0, 0)) << "another address";
    backoff.Attempt();
    backoff.Ended(true);
    backoff.now = 23000;
    backoff.Aim("192.0.2.2", 8080);
    EXPECT_TRUE(backoff.MayConnect(0, 0)) << "another port";
}

}  // namespace
