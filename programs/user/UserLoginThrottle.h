#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

// Slows password guessing at tarq.user: refusals are counted for each user name and for each
// client address. Once a name or an address has failuresBeforeDelay refusals, its next answers
// wait delayMs, doubling with each further refusal up to delayMaxMs. An address's delay holds
// for every answer to it (so that a fast answer tells its client nothing); a name's delay holds
// for refusals only, so the name's own user, coming from another address, is let in at once. A
// success forgets the name's refusals; an address's are forgotten only once it has stayed quiet
// for kForgetPeriods x delayMaxMs.
//
// Refusals answered without delay are logged one by one; delayed ones are counted and reported
// by one summary at most every delayMaxMs. Each table keeps at most kMaxEntries keys, the
// quietest dropped first, so that made-up names cannot grow it. Ticks are milliseconds of a
// wrapping clock; the caller serialises the calls.
class UserLoginThrottle {
public:
    static constexpr size_t kMaxEntries = 4096;
    static constexpr int kForgetPeriods = 10;

    struct Tuning {
        int failuresBeforeDelay = 3;
        int delayMs = 1000;
        int delayMaxMs = 30000;
    };
    // What one authorisation's answer gets.
    struct Outcome {
        // How long the answer waits.
        int delayMs = 0;
        // A refusal to be logged on its own.
        bool logRefusal = false;
        // Above 0: the delayed refusals to report in a summary now (this one included).
        int summaryCount = 0;
    };

    explicit UserLoginThrottle(const Tuning& tuning) : m_tuning(tuning) {}

    // Counts the outcome of an authorisation of the name from the address at the tick.
    Outcome Record(const std::string& name, uint32_t address, bool authorized, uint32_t now);

private:
    struct Failures {
        int count = 0;
        uint32_t last = 0;
    };
    template <class Key>
    using Table = std::unordered_map<Key, Failures>;

    // The delay a key with these failures imposes at the tick (0 once they are forgotten).
    int DelayOf(const Failures* failures, uint32_t now) const;
    bool Forgotten(const Failures& failures, uint32_t now) const;
    template <class Key>
    const Failures* Find(const Table<Key>& table, const Key& key) const;
    template <class Key>
    void CountFailure(Table<Key>& table, const Key& key, uint32_t now);

    Tuning m_tuning;
    Table<std::string> m_byName;
    Table<uint32_t> m_byAddress;
    int m_unreported = 0;
    bool m_reported = false;
    uint32_t m_lastSummary = 0;
};
