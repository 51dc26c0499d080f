/*
 * Works out how long the answer to an authorisation waits and what is logged about it. Record
 * reads the delays through Find and DelayOf before CountFailure adds the new refusal to both
 * tables, so a refusal does not raise its own delay: with the default tuning the third is answered
 * at once and the fourth waits 1000 ms.
 */
#include "programs/user/UserLoginThrottle.h"

#include <algorithm>

namespace {

// Doublings beyond which the delay is the bound anyway.
constexpr int kMaxDoublings = 20;

}  // namespace

bool UserLoginThrottle::Forgotten(const Failures& failures, uint32_t now) const {
    // The unsigned difference stays right when the clock wraps. By default a key is forgotten
    // after more than 300000 ms.
    return now - failures.last > static_cast<uint32_t>(m_tuning.delayMaxMs) * kForgetPeriods;
}

int UserLoginThrottle::DelayOf(const Failures* failures, uint32_t now) const {
    if (!failures || Forgotten(*failures, now) || failures->count < m_tuning.failuresBeforeDelay) return 0;
    const int doublings = std::min(failures->count - m_tuning.failuresBeforeDelay, kMaxDoublings);
    // By default 3 earlier refusals give 1000 ms, 4 give 2000, and 8 give 32000, cut to 30000
    // below. The cap on doublings keeps the shift within 64 bits.
    const int64_t delay = static_cast<int64_t>(m_tuning.delayMs) << doublings;
    return static_cast<int>(std::min<int64_t>(delay, m_tuning.delayMaxMs));
}

template <class Key>
const UserLoginThrottle::Failures* UserLoginThrottle::Find(const Table<Key>& table, const Key& key) const {
    const auto found = table.find(key);
    return found == table.end() ? nullptr : &found->second;
}

template <class Key>
void UserLoginThrottle::CountFailure(Table<Key>& table, const Key& key, uint32_t now) {
    auto found = table.find(key);
    if (found == table.end()) {
        if (table.size() >= kMaxEntries) {
            std::erase_if(table, [&](const auto& entry) { return Forgotten(entry.second, now); });
            if (table.size() >= kMaxEntries)
                table.erase(std::max_element(table.begin(), table.end(), [&](const auto& a, const auto& b) {
                    // Compares the time since the last refusal, not the ticks themselves, so the
                    // quietest key is found even across a wrap.
                    return now - a.second.last < now - b.second.last;
                }));
        }
        found = table.emplace(key, Failures{}).first;
    } else if (Forgotten(found->second, now)) {
        found->second.count = 0;
    }
    ++found->second.count;
    found->second.last = now;
}

UserLoginThrottle::Outcome UserLoginThrottle::Record(const std::string& name, uint32_t address, bool authorized,
                                                     uint32_t now) {
    Outcome outcome;
    const int addressDelay = DelayOf(Find(m_byAddress, address), now);
    if (authorized) {
        m_byName.erase(name);
        outcome.delayMs = addressDelay;
        return outcome;
    }
    outcome.delayMs = std::max(addressDelay, DelayOf(Find(m_byName, name), now));
    CountFailure(m_byName, name, now);
    CountFailure(m_byAddress, address, now);
    if (outcome.delayMs == 0) {
        outcome.logRefusal = true;
        return outcome;
    }
    ++m_unreported;
    // m_reported lets the first summary out at once, when m_lastSummary holds no real time yet.
    if (!m_reported || now - m_lastSummary >= static_cast<uint32_t>(m_tuning.delayMaxMs)) {
        outcome.summaryCount = m_unreported;
        m_unreported = 0;
        m_reported = true;
        m_lastSummary = now;
    }
    return outcome;
}
