#pragma once

#include <string>
#include <string_view>

namespace platform {

// Case-insensitive comparison of names the way Windows compares file and registry names held as
// code page 932 bytes: ASCII letters match either case; the second byte of a double-byte character
// is never folded, so two different Japanese characters never compare equal. Linear in the length.
std::string FoldAsciiCase(std::string_view text);
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// True for a byte that starts a code page 932 double-byte character: the byte after it belongs to
// the same character, whatever its value (a backslash or a quote included).
bool IsLeadByte(char c);

}  // namespace platform
