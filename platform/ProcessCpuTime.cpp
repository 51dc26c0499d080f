/*
 * Measures processor time in microseconds, for a process by parsing its line in /proc and for the
 * calling thread from a clock. The process reader only fetches the text and the tick rate; the
 * parser does the rest and can be tested with fixed text.
 */
#include "platform/ProcessCpuTime.h"

#include <time.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

namespace platform {
namespace {

// After the command name: state is field 3, utime field 14 and stime field 15 of the line.
constexpr int kUtimeAfterName = 11;

}  // namespace

std::optional<uint64_t> ProcessCpuTimeMicroseconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    // If the file cannot be opened the text is empty, which the parser answers with nullopt.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ParseProcessCpuTime(text, sysconf(_SC_CLK_TCK));
}

uint64_t ThreadCpuTimeMicroseconds() {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<uint64_t>(time.tv_sec) * 1000000u + static_cast<uint64_t>(time.tv_nsec) / 1000u;
}

std::optional<uint64_t> ParseProcessCpuTime(std::string_view procPidStat, long ticksPerSecond) {
    // The last parenthesis ends the name, since the name may hold some itself, as in "7 (a) b) c)
    // R".
    const size_t nameEnd = procPidStat.rfind(')');
    if (nameEnd == std::string_view::npos || ticksPerSecond <= 0) return std::nullopt;
    std::string_view rest = procPidStat.substr(nameEnd + 1);
    uint64_t ticks = 0;
    // Field 0 is the state, so 11 and 12 are utime and stime, and the loop stops after them.
    for (int field = 0; field <= kUtimeAfterName + 1; ++field) {
        const size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(start);
        // The last field has no blank behind it; find then gives npos, which is cut to the length.
        const size_t end = std::min(rest.find(' '), rest.size());
        if (field >= kUtimeAfterName) {
            uint64_t value = 0;
            const auto [ptr, error] = std::from_chars(rest.data(), rest.data() + end, value);
            // The number must fill the whole field, so "12x" is refused.
            if (error != std::errc() || ptr != rest.data() + end) return std::nullopt;
            ticks += value;
        }
        rest.remove_prefix(end);
    }
    // Multiplying first keeps fractions of a second: 3 + 1 ticks at 1000 per second give 4000.
    return ticks * 1000000u / static_cast<uint64_t>(ticksPerSecond);
}

}  // namespace platform
