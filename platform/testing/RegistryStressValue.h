#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Test support: a string value that carries its own version number and checks itself, so that a
// reader can tell a whole value from a torn or mixed one. Odd versions are long, even ones short,
// so that successive versions of system.reg differ greatly in size.
inline std::string StressValue(int version) {
    const size_t length = version % 2 != 0 ? 100000 : 10;
    return std::to_string(version) + ':' + std::string(length, static_cast<char>('a' + version % 26)) + '.';
}

// The version a value read back (with its terminating NUL) carries; nullopt when it is not one
// that StressValue() makes.
inline std::optional<int> StressValueVersion(std::string_view data) {
    if (data.empty() || data.back() != '\0') return std::nullopt;
    data.remove_suffix(1);
    const size_t colon = data.find(':');
    if (colon == 0 || colon == data.npos || colon > 9) return std::nullopt;
    int version = 0;
    for (char c : data.substr(0, colon)) {
        if (c < '0' || c > '9') return std::nullopt;
        version = version * 10 + (c - '0');
    }
    if (StressValue(version) != data) return std::nullopt;
    return version;
}

}  // namespace platform
