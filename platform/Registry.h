#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RegValue.h"

namespace platform {

// A key under HKEY_LOCAL_MACHINE, which is the file <machine root>/system.reg (REGEDIT4 text).
// Key paths are "\"-separated ("SOFTWARE\Korrin\Tarq"); key and value names compare ignoring ASCII
// case and keep the spelling first written. A missing file is an empty registry.
//
// Reads see the writes of other processes: the parsed file is cached in the process and read again
// when it changed, so a read costs a stat of the file and a lookup. A write takes an exclusive lock
// on system.reg.lock, reads the current file, then writes a new one and renames it over system.reg,
// so a reader sees the old or the new file, never a torn one; it costs a rewrite of the whole file.
// Thread-safe.
class RegistryKey {
public:
    // Opens an existing key (one with values, or above one); nullopt when the key does not exist.
    static std::optional<RegistryKey> Open(std::string_view keyPath);

    // Opens the key, which is created (with its parents, implicitly) by the first write.
    static RegistryKey OpenOrCreate(std::string_view keyPath);

    // The value's type and data; nullopt when the value or the key does not exist (any more).
    std::optional<RegValue> Read(std::string_view name) const;

    // Each returns false, changing nothing, when the file cannot be read or written, or when the
    // name or key path holds a CR, LF or NUL.
    bool WriteDword(std::string_view name, uint32_t value);
    bool WriteString(std::string_view name, std::string_view text);
    bool WriteBytes(std::string_view name, const std::vector<uint8_t>& data);

private:
    explicit RegistryKey(std::string_view keyPath) : m_path(keyPath) {}

    bool Write(std::string_view name, RegValue value);

    std::string m_path;
};

}  // namespace platform
