/*
 * Folds and compares byte strings in one left-to-right pass that steps over double-byte characters
 * whole, so a trail byte is taken neither for a letter nor for a lead byte.
 */
#include "platform/AsciiCase.h"

namespace platform {
namespace {

char FoldByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool IsLeadByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

std::string FoldAsciiCase(std::string_view text) {
    std::string folded(text);
    for (size_t i = 0; i < folded.size(); ++i) {
        if (IsLeadByte(folded[i])) {
            ++i;
        } else {
            folded[i] = FoldByte(folded[i]);
        }
    }
    return folded;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (IsLeadByte(a[i])) {
            // The trail byte must match exactly too: 0x83 0x41 and 0x83 0x61 differ. A lead byte
            // that ends the text has no partner to compare.
            if (a[i] != b[i] || (i + 1 < a.size() && a[i + 1] != b[i + 1])) return false;
            ++i;
        } else if (FoldByte(a[i]) != FoldByte(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace platform
