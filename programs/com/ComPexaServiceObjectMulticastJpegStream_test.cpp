// The rate the multicast stream object serves for its sessions' rates, and the lost-stream time.
#include "programs/com/ComPexaServiceObjectMulticastJpegStream.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>

namespace {

using Object = ComPexaServiceObjectMulticastJpegStream;

TEST(MulticastServedRateTest, TheSmallestFrameIntervalGivesTheRate) {
    const struct {
        std::map<int, int> rates;
        int served;
        int timeoutMs;
    } cases[] = {
        {{{1, 5}, {2, 15}}, 15, 10000},
        {{{1, -10}, {2, 0}}, -10, 20000},
        {{{1, 0}}, 0, 10000},
        {{}, 0, 10000},
        {{{1, 3}}, 3, 10000},
        {{{1, 5000}}, 1000, 10000},  // the interval stays at least 1 ms
        {{{1, INT_MIN}, {2, 0}}, 0, 10000},
        {{{1, -99}}, -99, 109000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Object::ServedRate(c.rates), c.served) << ::testing::PrintToString(c.rates);
        EXPECT_EQ(Object::TimeoutMs(c.served), c.timeoutMs) << c.served;
    }
}

}  // namespace
