#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The 32-bit number a HKLM registry value holds, read the way tuning values and log
// levels are: up to 4 data bytes, little-endian, whatever the value's registry type
// (missing bytes count as zero). nullopt when the key or the value is missing or the
// data are longer than 4 bytes. Costs one registry read (a stat of the hive file when
// it is cached).
std::optional<int32_t> BaseReadRegistryInt32(std::string_view keyPath, std::string_view valueName);

// The text a HKLM string value holds (its bytes without the terminating NUL); nullopt when
// the key or the value is missing or the value is not a string. Costs one registry read.
std::optional<std::string> BaseReadRegistryString(std::string_view keyPath, std::string_view valueName);

// The program's name as logs and registry keys carry it (the executable's file name);
// read once and kept.
const std::string& BaseProgramName();

// The program's settings key under HKLM, where its tuning values live:
// "SOFTWARE\Korrin\Tarq\" + program name + "\conf".
std::string BaseProgramConfKey();
