/*
 * Shares a frame-rate budget among keys by keeping two tables, the rate asked and the rate
 * granted, each with a running sum. Set and Remove change an entry and its sum together, so Grant
 * can test the budget without walking the tables. Grant needs a key that Add has entered, and
 * records the request even when it limits the grant.
 */
#include "framework/base/UtilFrameRateBudget.h"

#include <cstdio>
#include <limits>

namespace {

constexpr int64_t kOneFramePerSecond = 1000;
constexpr int64_t kMaxEntry = std::numeric_limits<int32_t>::max();

int AsInt(int64_t value) {
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

}  // namespace

UtilFrameRateBudget::UtilFrameRateBudget(const char* limitText) : m_limitText(limitText) {}

int64_t UtilFrameRateBudget::Thousandths(int rate) {
    if (rate > 0) {
        // Widened before multiplying: 2147484 x 1000 does not fit in 32 bits and is capped.
        const int64_t value = static_cast<int64_t>(rate) * 1000;
        return value > kMaxEntry ? kMaxEntry : value;
    }
    if (rate < 0) return -1000 / static_cast<int64_t>(rate);
    return 0;
}

void UtilFrameRateBudget::SetBudget(int fps) { m_budget = static_cast<int64_t>(fps) * 1000; }

void UtilFrameRateBudget::Add(unsigned key) {
    Remove(m_requested, m_requestedSum, key);
    Remove(m_granted, m_grantedSum, key);
    m_requested.Add(key, 0);
    m_granted.Add(key, 0);
}

void UtilFrameRateBudget::Delete(unsigned key) {
    Remove(m_requested, m_requestedSum, key);
    Remove(m_granted, m_grantedSum, key);
}

int UtilFrameRateBudget::Grant(unsigned key, int rate, BaseLog& frameRateLog) {
    if (!m_requested.Find(key) || !m_granted.Find(key)) return 0;
    const int64_t want = Thousandths(rate);
    Set(m_requested, m_requestedSum, key, want);
    const int64_t old = m_granted.GetSecond();  // the cursor still stands on the key
    // The key's own old share is taken out first. With a budget and a granted sum of 1000000 and
    // an old share of 25000, asking 40000 gives 1015000 and is limited. Requests of 1000 or less
    // skip the test and can carry the sum past the budget.
    if (want <= kOneFramePerSecond || want + (m_grantedSum - old) <= m_budget) {
        Set(m_granted, m_grantedSum, key, want);
        return rate;
    }
    int result = 0;
    // A key at 1000 or less is set to 1000 without a budget test; one with more keeps its entry.
    if (old <= kOneFramePerSecond) {
        Set(m_granted, m_grantedSum, key, kOneFramePerSecond);
        result = 1;
    } else {
        result = AsInt(old / 1000);
    }
    if (frameRateLog.GetLevel() >= kLogDebug) {
        char text[64];
        std::snprintf(text, sizeof text, "%d\t%d\t%d\t%d", AsInt(m_budget / 1000), AsInt(m_grantedSum / 1000), rate,
                      result);
        frameRateLog.Debug(0, m_limitText, text);
    }
    return result;
}

bool UtilFrameRateBudget::SumsChanged() const {
    return m_requestedSum != m_reportedRequested || m_grantedSum != m_reportedGranted;
}

void UtilFrameRateBudget::RememberSums() {
    m_reportedRequested = m_requestedSum;
    m_reportedGranted = m_grantedSum;
}

void UtilFrameRateBudget::Set(BaseObjetMap<unsigned, int>& table, int64_t& sum, unsigned key, int64_t value) {
    int& entry = table.Entries()[key];
    // The sum takes the difference, so the old entry must be read before it is overwritten.
    sum += value - entry;
    entry = static_cast<int>(value);
}

void UtilFrameRateBudget::Remove(BaseObjetMap<unsigned, int>& table, int64_t& sum, unsigned key) {
    if (!table.Find(key)) return;
    // Find has set the cursor that GetSecond reads, so the sum is lowered before the entry goes.
    sum -= table.GetSecond();
    table.Delete(key);
}
