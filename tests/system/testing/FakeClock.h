#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "tests/system/testing/ServiceChild.h"

// A time of the day in ms since midnight.
constexpr int64_t DayTime(int hour, int minute, int second, int ms = 0) {
    return ((hour * 60 + minute) * 60 + second) * 1000LL + ms;
}

// A child's wall clock of the test's own: the child runs under libfaketime, which reads at every
// clock reading the offset that this object writes to its timestamp file ("+N" or "-N" seconds on
// the real time). The monotonic clock stays real, so the child's periods and time-outs are real
// ones. Times are ms since the midnight (UTC) of the day the clock was made.
class FakeClock {
public:
    using Clock = std::chrono::system_clock;
    static constexpr const char* kLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

    static bool Installed() { return std::filesystem::exists(kLibrary); }

    explicit FakeClock(std::filesystem::path file)
        : m_file(std::move(file)), m_midnight(std::chrono::floor<std::chrono::days>(Clock::now())) {}

    // Moves the child's clock so that it reads this time of the day now (up to a second later).
    void Set(int64_t timeOfDayMs) {
        const auto real = Clock::now();
        // Rounded up: the child's clock never reads earlier than asked.
        const int64_t offset = std::chrono::ceil<std::chrono::seconds>(m_midnight +
                                                                       std::chrono::milliseconds(timeOfDayMs) - real)
                                   .count();
        const std::filesystem::path temporary = m_file.string() + ".new";
        std::ofstream(temporary) << (offset < 0 ? "" : "+") << offset << "\n";
        std::filesystem::rename(temporary, m_file);
        m_offset = offset;
    }
    // The child's time of the day now.
    int64_t Now() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   Clock::now() + std::chrono::seconds(m_offset.load()) - m_midnight)
            .count();
    }

    // Gives the child's later launches this clock, in UTC.
    void Apply(ServiceChild& child) const {
        child.SetEnvironment("LD_PRELOAD", kLibrary);
        child.SetEnvironment("FAKETIME_TIMESTAMP_FILE", m_file.string());
        child.SetEnvironment("FAKETIME_NO_CACHE", "1");
        child.SetEnvironment("FAKETIME_DONT_FAKE_MONOTONIC", "1");
        child.SetEnvironment("FAKETIME_DISABLE_SHM", "1");
        child.SetEnvironment("TZ", "UTC");
        // A sanitizer runtime of the child is then not the first library; it may stand second.
        const char* asan = std::getenv("ASAN_OPTIONS");
        child.SetEnvironment("ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0");
    }

private:
    std::filesystem::path m_file;
    Clock::time_point m_midnight;
    std::atomic<int64_t> m_offset{0};
};
