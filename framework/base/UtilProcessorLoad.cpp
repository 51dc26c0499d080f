/*
 * Turns the machine's processor counters into a smoothed load and two work ratios. The values pass
 * through three steps that the owner calls in order: a sample is the difference between two
 * counter readings, Record puts it into the ring and renews the load, and Control moves the
 * control value by that load and derives both ratios from it.
 */
#include "framework/base/UtilProcessorLoad.h"

#include <optional>

UtilProcessorLoad::UtilProcessorLoad(const Settings& settings) : m_settings(settings) {}

int UtilProcessorLoad::Sample() {
    const std::optional<platform::ProcessorTimes> times = m_reader.Read();
    return times ? SampleFrom(*times) : 0;
}

int UtilProcessorLoad::SampleFrom(const platform::ProcessorTimes& times) {
    // An idle count of 0 stands for "no previous sample". The counters are stored before the early
    // return, so the next call has a base.
    const bool first = m_previousIdle == 0;
    const int64_t idle = static_cast<int64_t>(times.idle - m_previousIdle);
    const int64_t elapsed = static_cast<int64_t>(times.total - m_previousTotal);
    m_previousIdle = times.idle;
    m_previousTotal = times.total;
    if (first || elapsed <= 0) return 0;
    // Per mille busy, rounded, then percent truncated: a fully busy machine gives 100.
    const double x = 1000.0 - static_cast<double>(idle) * 1000.0 / static_cast<double>(elapsed) + 0.5;
    const int sample = static_cast<int>(x * 0.1);
    if (sample < 0) return 0;
    return sample > 100 ? 100 : sample;
}

void UtilProcessorLoad::Record(int sample) {
    m_ring[m_position] = sample;
    m_position = m_position + 1 < kSamplesUsed ? m_position + 1 : 0;
    int sum = 0;
    int smallest = 100;
    int largest = 0;
    for (int i = 0; i < kSamplesUsed; ++i) {
        sum += m_ring[i];
        if (m_ring[i] < smallest) smallest = m_ring[i];
        if (m_ring[i] > largest) largest = m_ring[i];
    }
    // Empty slots count as 0, so the load rises slowly after the start: two samples of 60 give
    // (120 - 0 - 60) / 4 = 15.
    m_load = (sum - smallest - largest) / 4;
}

bool UtilProcessorLoad::Control(uint32_t now) {
    if (now - m_lastControl <= static_cast<uint32_t>(m_settings.controlPeriod)) return false;
    m_lastControl = now;
    if (m_load > m_settings.maxLoad) {
        // Integer division drops small steps: a load of 81 gives 1 * 50 / 100 = 0, 82 gives 1.
        m_controlValue -= (m_load - m_settings.maxLoad) * m_settings.controlRate / 100;
    } else if (m_load < m_settings.minLoad) {
        m_controlValue += (m_settings.minLoad - m_load) * m_settings.controlRateLow / 100;
    }
    if (m_controlValue > 100) m_controlValue = 100;
    if (m_controlValue < -90) m_controlValue = -90;
    m_workRatio = m_controlValue > 5 ? m_controlValue : 5;
    // The ordinary ratio gives way first: at 0 it is already at its floor of 5 while priority work
    // still has 100; at -20 priority falls to 80.
    m_priorityWorkRatio = m_controlValue > 0 ? 100 : m_controlValue + 100;
    return true;
}
