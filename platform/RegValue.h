#pragma once

#include <cstdint>
#include <vector>

namespace platform {

// Value types by their Windows REG_* numbers. A value read from a file may carry another number
// (for instance 2, an expandable string); it is kept and written back as it was.
enum class RegType : uint32_t { String = 1, Binary = 3, Dword = 4 };

// A registry value as Windows hands it out: its type and its data bytes. A string's data are its
// bytes (code page 932, never converted) plus the terminating NUL; a DWORD's are 4 bytes, little-endian.
struct RegValue {
    RegType type;
    std::vector<uint8_t> data;

    bool operator==(const RegValue&) const = default;
};

}  // namespace platform
