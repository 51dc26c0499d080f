#pragma once

#include <cstdint>
#include <string>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/base/BaseStopWatch.h"

// The stop-watch body. Counter values are ticks of the monotonic high-resolution clock
// (nanoseconds). All measurement and reporting runs under the body mutex (2000 ms; In and
// Mark take it with code 1, Out with 2); a time-out logs "mutex timeout" at ERROR and
// measures nothing. Report figures are computed in 128-bit integers, so no interval or
// sum overflows them; the printed values are their low 32 bits.
class BaseStopWatchWin : public BaseStopWatch {
public:
    static constexpr int kPositions = 16;

    explicit BaseStopWatchWin(int ignored);

    using BaseStopWatch::operator=;

    BaseStopWatch* NewInstance(int argument) override;
    BaseStopWatch* CloneInstance() override;

    bool SetName(const BaseString& name) override;
    void In() override;
    void Out() override;
    void Mark(int position) override;
    void Reset() override;

private:
    // Sum, count, minimum and maximum of intervals.
    struct Statistics {
        int64_t sum = 0;
        int64_t count = 0;
        int64_t minimum = kInitialMinimum;
        int64_t maximum = 0;
        void Add(int64_t interval);
        void Clear() { *this = Statistics{}; }
    };
    struct Position {
        bool first = true;
        int64_t lastMark = 0;
        Statistics own;       // since the previous mark of this position
        Statistics fromPrev;  // since the last mark of the position before (count unused)
    };
    static constexpr int64_t kInitialMinimum = 1000000000000;

    bool Measuring() { return m_log.GetLevel() >= kLogDebug; }
    void ResetMarks(int64_t now);
    void WriteInReport();
    void WriteMarkReport();
    // sum x 1,000,000 / (count x frequency), the low 32 bits.
    int Microseconds(int64_t sum, int64_t count) const;
    // Calls per second for an average in microseconds.
    static double Frequency(int average);
    void Report(const char* line);

    BaseMutexRef m_mutex;
    BaseLog m_log;
    std::string m_name;
    int64_t m_frequency;
    int64_t m_periodStart = 0;
    bool m_firstIn = true;
    int64_t m_lastIn = 0;
    Statistics m_in;
    Statistics m_inOut;
    Position m_positions[kPositions];
};
