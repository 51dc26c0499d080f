#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform {

// Fills `size` bytes from the operating system's random source (getrandom, the non-blocking
// urandom pool once it is initialised). False when the system gives fewer bytes (the buffer is
// then not to be used). A system call per 256 bytes at most.
bool FillRandom(void* buffer, size_t size);

// A number drawn uniformly from minimum..maximum (both included) with the system's random source,
// without modulo bias; nullopt when minimum > maximum or the source fails.
std::optional<uint32_t> RandomInRange(uint32_t minimum, uint32_t maximum);

}  // namespace platform
