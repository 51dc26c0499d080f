#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// Processor time (user and system) that the process with this id has used so far, in
// microseconds; nullopt when it cannot be read (no such process). One small file read.
std::optional<uint64_t> ProcessCpuTimeMicroseconds(int pid);

// Processor time (user and system) that the calling thread has used so far, in microseconds. One
// clock read.
uint64_t ThreadCpuTimeMicroseconds();

// The same from the text of /proc/<pid>/stat and the clock ticks per second: nullopt when the
// text is not well-formed (the command name in parentheses may hold blanks and parentheses).
std::optional<uint64_t> ParseProcessCpuTime(std::string_view procPidStat, long ticksPerSecond);

}  // namespace platform
