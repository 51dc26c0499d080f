#pragma once

#include <cstdint>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseObjetMap.h"

// One frame-rate budget of the system information (clients, servers of the normal class, or
// servers of the priority class): the rate each registered stream asked for and the rate it was
// granted, in thousandths of a frame per second, with their sums, against a budget. No lock of
// its own: its owner serialises it.
//
// Rates from callers are integers: n > 0 is n frames per second, n < 0 one frame every -n
// seconds, 0 none. All arithmetic on thousandths is 64-bit and the entries are kept within
// 0..INT32_MAX, so no rate a peer sends can make an entry or a sum negative or pass the budget.
class UtilFrameRateBudget {
public:
    // `limitText` is the first text of the "frameRate" entry written when a request is limited.
    explicit UtilFrameRateBudget(const char* limitText);
    UtilFrameRateBudget(const UtilFrameRateBudget&) = delete;
    UtilFrameRateBudget& operator=(const UtilFrameRateBudget&) = delete;

    // A rate in thousandths: n x 1000 for n > 0 (at most INT32_MAX), -1000 / n truncated for
    // n < 0 (minus 3 gives 333, below minus 1000 gives 0), 0 for 0.
    static int64_t Thousandths(int rate);

    // The budget becomes fps x 1000 thousandths; not clamped.
    void SetBudget(int fps);
    int64_t GetBudget() const { return m_budget; }

    // Registers the key with 0 requested and 0 granted, replacing an entry it had.
    void Add(unsigned key);
    // Removes the key's entries.
    void Delete(unsigned key);

    // Grants a rate to a registered key (0 for a key never added, changing nothing). A request
    // of one frame per second or less, or one that keeps the granted total within the budget, is
    // granted in full and answered with the caller's rate; a larger one is limited: the key keeps
    // what it had, at least one frame per second, and the answer is that in frames per second. A
    // limited request is logged to `frameRateLog` at DEBUG: budget, granted sum (in frames per
    // second), the rate asked and the answer. A few map look-ups.
    int Grant(unsigned key, int rate, BaseLog& frameRateLog);

    int64_t GetRequestedSum() const { return m_requestedSum; }
    int64_t GetGrantedSum() const { return m_grantedSum; }

    // For the periodic report: true when a sum differs from the ones last remembered.
    bool SumsChanged() const;
    void RememberSums();

private:
    // Sets the key's entry in a table (which must hold the key), adjusting the table's sum.
    static void Set(BaseObjetMap<unsigned, int>& table, int64_t& sum, unsigned key, int64_t value);
    static void Remove(BaseObjetMap<unsigned, int>& table, int64_t& sum, unsigned key);

    const char* m_limitText;
    int64_t m_budget = 0;
    BaseObjetMap<unsigned, int> m_requested;
    BaseObjetMap<unsigned, int> m_granted;
    int64_t m_requestedSum = 0;
    int64_t m_grantedSum = 0;
    int64_t m_reportedRequested = 0;
    int64_t m_reportedGranted = 0;
};
