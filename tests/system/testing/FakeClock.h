#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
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
        Write((offset < 0 ? "" : "+") + std::to_string(offset));
        m_offset = offset;
    }
    // Stops the child's clock at this time of the day (whole seconds) until the next Set: a launch
    // then begins at a known time however long it takes. Now() is not kept meanwhile.
    void Freeze(int64_t timeOfDayMs) {
        using namespace std::chrono;
        const auto at = floor<seconds>(m_midnight + milliseconds(timeOfDayMs));
        const auto day = floor<days>(at);
        const year_month_day date{day};
        const hh_mm_ss<seconds> time{at - day};
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                      static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                      static_cast<int>(time.seconds().count()));
        Write(text);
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
    // The timestamp file's new text, put in place whole.
    void Write(const std::string& text) const {
        const std::filesystem::path temporary = m_file.string() + ".new";
        std::ofstream(temporary) << text << "\n";
        std::filesystem::rename(temporary, m_file);
    }

    std::filesystem::path m_file;
    Clock::time_point m_midnight;
    std::atomic<int64_t> m_offset{0};
};
