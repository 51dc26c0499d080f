#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// The machine's processor time since boot, summed over all processors, in clock ticks: the
// native query the processor-load monitor takes its samples from.
struct ProcessorTimes {
    uint64_t idle = 0;   // idle, waiting for I/O included
    uint64_t total = 0;  // every kind of time (guest time is already in user and nice time)
};

// The aggregate "cpu" line of /proc/stat; nullopt when it cannot be read. One small file read.
std::optional<ProcessorTimes> ReadProcessorTimes();

// The same from the text of /proc/stat; nullopt without a well-formed "cpu" line (at least the
// four fields user, nice, system, idle, each a decimal number).
std::optional<ProcessorTimes> ParseProcessorTimes(std::string_view procStat);

}  // namespace platform
