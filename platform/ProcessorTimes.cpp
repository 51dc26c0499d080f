#include "platform/ProcessorTimes.h"

#include <charconv>
#include <fstream>
#include <string>

namespace platform {
namespace {

// Fields of the "cpu" line: user, nice, system, idle, iowait, irq, softirq, steal, guest,
// guest_nice. Guest time is counted in user and nice time already.
constexpr int kIdle = 3;
constexpr int kIowait = 4;
constexpr int kCounted = 8;
constexpr int kRequired = 4;

}  // namespace

std::optional<ProcessorTimes> ReadProcessorTimes() {
    std::ifstream in("/proc/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    return ParseProcessorTimes(line);
}

std::optional<ProcessorTimes> ParseProcessorTimes(std::string_view procStat) {
    std::string_view line = procStat.substr(0, procStat.find('\n'));
    if (!line.starts_with("cpu ")) return std::nullopt;
    line.remove_prefix(4);
    ProcessorTimes times;
    int field = 0;
    while (field < kCounted) {
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        if (line.empty()) break;
        uint64_t value = 0;
        const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
        if (error != std::errc() || (end != line.data() + line.size() && *end != ' ')) return std::nullopt;
        line.remove_prefix(static_cast<size_t>(end - line.data()));
        if (field == kIdle || field == kIowait) times.idle += value;
        times.total += value;
        ++field;
    }
    if (field < kRequired) return std::nullopt;
    return times;
}

}  // namespace platform
