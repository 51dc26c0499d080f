#include "platform/ProcessorTimes.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>

namespace platform {
namespace {

// Fields of the "cpu" line: user, nice, system, idle, iowait, irq, softirq, steal, guest,
// guest_nice. Guest time is counted in user and nice time already.
constexpr int kIdle = 3;
constexpr int kIowait = 4;
constexpr int kCounted = 8;
constexpr int kRequired = 4;

}  // namespace

std::optional<ProcessorTimes> ProcessorTimesReader::Read() {
    if (!m_file.Valid()) m_file = UniqueFd(::open("/proc/stat", O_RDONLY | O_CLOEXEC));
    if (!m_file.Valid()) return std::nullopt;
    // The aggregate line comes first, far shorter than this; a read that ends before its line
    // feed is refused.
    char text[1024];
    const ssize_t got = ::pread(m_file.Get(), text, sizeof text, 0);
    if (got <= 0) {
        m_file.Close();
        return std::nullopt;
    }
    const std::string_view read(text, static_cast<size_t>(got));
    if (read.find('\n') == std::string_view::npos) return std::nullopt;
    return ParseProcessorTimes(read);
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
