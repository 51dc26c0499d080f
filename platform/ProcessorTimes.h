#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/UniqueFd.h"

namespace platform {

// The machine's processor time since boot, summed over all processors, in clock ticks: the
// native query the processor-load monitor takes its samples from.
struct ProcessorTimes {
    uint64_t idle = 0;   // idle, waiting for I/O included
    uint64_t total = 0;  // every kind of time (guest time is already in user and nice time)
};

// Reads the aggregate "cpu" line of /proc/stat through one descriptor kept open from the first
// read on (opened again after a failed read): the kernel makes the file anew at every read from its
// start, and a sample then costs that read alone, without an open and a close, which cost more
// than the read on a machine of many processors. Move-only; one thread at a time.
class ProcessorTimesReader {
public:
    // nullopt when the line cannot be read.
    std::optional<ProcessorTimes> Read();

private:
    UniqueFd m_file;
};

// The same from the text of /proc/stat; nullopt without a well-formed "cpu" line (at least the
// four fields user, nice, system, idle, each a decimal number).
std::optional<ProcessorTimes> ParseProcessorTimes(std::string_view procStat);

}  // namespace platform
