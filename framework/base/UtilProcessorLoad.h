#pragma once

#include <cstdint>

#include "platform/ProcessorTimes.h"

// The processor-load monitor of the system information: load samples of the whole machine, the
// trimmed mean of the last six, and the control step that turns the load into the work ratios
// by which media streams scale their work. No lock of its own: its owner serialises it.
class UtilProcessorLoad {
public:
    struct Settings {
        int controlPeriod = 2000;  // ms between control steps
        int maxLoad = 80;          // above it the control value falls
        int minLoad = 70;          // below it the control value rises
        int controlRate = 50;      // gain of the fall, percent per percent of excess load
        int controlRateLow = 30;   // gain of the rise
    };

    static constexpr int kRingSize = 10;
    static constexpr int kSamplesUsed = 6;

    explicit UtilProcessorLoad(const Settings& settings);

    // One sample in percent from the machine's processor times since the previous sample: 0 for
    // the first, when the times cannot be read, or when no time passed between the two (or the
    // counters went back); a busy machine gives 100. One read of the machine's processor times.
    int Sample();
    // The same from given counters (the arithmetic of Sample).
    int SampleFrom(const platform::ProcessorTimes& times);

    // Writes the sample at the ring position and advances it (back to 0 after the sixth), then
    // takes the load: the mean of the six samples without the smallest and the largest.
    void Record(int sample);

    // From the first call on, a control step runs at the first `now` more than controlPeriod
    // ms after the previous one (unsigned tick arithmetic): it moves the control value by the
    // load's distance from the band between minLoad and maxLoad and sets the work ratios.
    // True when a step ran.
    bool Control(uint32_t now);
    // The time of the last control step, so that the first one comes a period after start.
    void SetLastControlTime(uint32_t now) { m_lastControl = now; }

    int GetLoad() const { return m_load; }
    int GetControlValue() const { return m_controlValue; }
    // 5..100: the control value, at least 5.
    int GetWorkRatio() const { return m_workRatio; }
    // 10..100: 100 while the control value is above 0, else control value + 100.
    int GetPriorityWorkRatio() const { return m_priorityWorkRatio; }

private:
    Settings m_settings;
    platform::ProcessorTimesReader m_reader;
    uint64_t m_previousIdle = 0;
    uint64_t m_previousTotal = 0;
    int m_load = 0;
    int m_ring[kRingSize] = {};
    int m_position = 0;
    int m_controlValue = 100;
    int m_workRatio = 100;
    int m_priorityWorkRatio = 100;
    uint32_t m_lastControl = 0;
};
