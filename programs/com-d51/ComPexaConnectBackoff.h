#pragma once

#include <cstdint>
#include <string>

#include "programs/com/ComPexaConnectPacing.h"

namespace kq_d51 {

// The reconnection back-off of the second family's device sessions. Within 10 s of the first
// attempt of a series a session connects as often as it asks; after that an attempt waits until
// 30 to 90 s (drawn anew at each ask) after the last failed one, and then begins a new series. A
// connection that was up and then ended begins a new series at once, as does an attempt at
// another address or port than the last one: one peer's failures never hold back another. Times
// are of the monotonic clock, so a change of the wall clock neither holds a session back nor
// lets it flood.
//
// The draw comes from a generator of this object's own (range 0 to 32767: state * 214013 +
// 2531011, bits 16 to 30), seeded at each draw with the tick count times channel times unit id
// in unsigned 32 bits; sessions never share its state. Session thread only.
class ComPexaConnectBackoff : public ComPexaConnectPacing {
public:
    static constexpr int64_t kSeriesMs = 10000;
    static constexpr int kMinWaitSeconds = 30;
    static constexpr int kWaitSpanSeconds = 60;
    static constexpr int kDrawMax = 32767;

    void Aim(const std::string& address, int port) override;
    bool MayConnect(int unitId, int channel) override;
    void Attempt() override;
    void Ended(bool connecting) override;

    // The generator: Seed, then each Draw gives the next number of 0 to 32767.
    void Seed(uint32_t seed) { m_random = seed; }
    int Draw();
    // The wait in seconds (30 to 90) for a draw of 0 to 32767.
    static int WaitSeconds(int draw);

protected:
    // Milliseconds of the monotonic clock; a test moves it.
    virtual int64_t NowMs() const;

private:
    // A new series begins with the next attempt: at the start, after a wait, after a connection
    // that was up. Kept as a flag, not as equal times: a refused loopback connect fails within
    // the millisecond it began.
    bool m_newSeries = true;
    int64_t m_connectMs = 0;
    int64_t m_failMs = 0;
    uint32_t m_random = 0;
    std::string m_address;
    int m_port = 0;
};

}  // namespace kq_d51
