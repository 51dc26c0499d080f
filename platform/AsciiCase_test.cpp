#include "platform/AsciiCase.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

struct CaseCase {
    const char* a;
    const char* b;
    bool equal;
};

TEST(AsciiCaseTest, ComparesAsciiLettersIgnoringCaseButNeverDoubleByteTrailBytes) {
    const CaseCase cases[] = {
        {"SOFTWARE\\Korrin\\Tarq", "software\\korrin\\TARQ", true},
        {"File.TXT", "file.txt", true},
        {"abc", "abd", false},
        {"abc", "abcd", false},
        {"", "", true},
        // 0x83 0x41 and 0x83 0x61 are two different katakana: the trail byte 'A'/'a' must not fold.
        {"\x83\x41", "\x83\x61", false},
        // After a double-byte character, ASCII letters fold again.
        {"\x83\x41X", "\x83\x41x", true},
        // 0x5C after a lead byte is a trail byte, not a separator; the letter after it still folds.
        {"\x95\\A", "\x95\\a", true},
        // '@' and '[' differ from '`' and '{' only in the case bit, but are not letters.
        {"@[", "`{", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(FoldAsciiCase(c.a) == FoldAsciiCase(c.b), c.equal) << c.a << " vs " << c.b;
    }
}

}  // namespace
}  // namespace platform
