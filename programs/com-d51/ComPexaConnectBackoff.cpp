/*
 * Decides whether a device session may try to connect now or must still wait. The session asks
 * MayConnect, calls Attempt as it connects and Ended when that attempt or connection is over.
 * Attempt stamps the time for the first attempt of a series only, so retries do not push the end
 * of the free time further out.
 */
#include "programs/com-d51/ComPexaConnectBackoff.h"

#include "platform/Clock.h"

namespace kq_d51 {

namespace {

constexpr uint32_t kMultiplier = 214013u;
constexpr uint32_t kIncrement = 2531011u;
constexpr int kDrawShift = 16;
constexpr int64_t kNsPerMs = 1000000;

}  // namespace

int64_t ComPexaConnectBackoff::NowMs() const {
    return static_cast<int64_t>(platform::MonotonicNanoseconds() / kNsPerMs);
}

int ComPexaConnectBackoff::Draw() {
    m_random = m_random * kMultiplier + kIncrement;
    return static_cast<int>((m_random >> kDrawShift) & kDrawMax);
}

int ComPexaConnectBackoff::WaitSeconds(int draw) {
    // Cut to a whole percent first: draw 328 gives 32800 / 32767 = 1, and 30 + 60 * 1 / 100 is
    // still 30.
    const int percent = 100 * draw / kDrawMax;
    return kMinWaitSeconds + kWaitSpanSeconds * percent / 100;
}

void ComPexaConnectBackoff::Aim(const std::string& address, int port) {
    if (address == m_address && port == m_port) return;
    m_address = address;
    m_port = port;
    m_newSeries = true;
}

bool ComPexaConnectBackoff::MayConnect(int unitId, int channel) {
    const int64_t now = NowMs();
    if (!m_newSeries && m_connectMs + kSeriesMs < now) {
        // Channel 0 or unit 0 makes the seed 0, so the draw is 38 each time.
        Seed(platform::TickCount() * static_cast<uint32_t>(channel) * static_cast<uint32_t>(unitId));
        const int64_t waitMs = static_cast<int64_t>(WaitSeconds(Draw())) * 1000;
        if (now < m_failMs + waitMs) return false;
        m_newSeries = true;
    }
    return true;
}

void ComPexaConnectBackoff::Attempt() {
    if (!m_newSeries) return;
    m_connectMs = NowMs();
    m_newSeries = false;
}

void ComPexaConnectBackoff::Ended(bool connecting) {
    if (connecting) {
        m_failMs = NowMs();
    } else {
        m_newSeries = true;
    }
}

}  // namespace kq_d51
