/*
 * Checks the hive purely in memory: text goes in through Parse or values through Set, and results
 * are read back through Find, HasKey and Format. The two local helpers keep the parsing table
 * short, one building the expected bytes of a string and the other wrapping a single value line in
 * a small file. The later tests use whole texts, because merging, ordering and continuation only
 * show across several lines.
 */
#include "platform/RegistryHive.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

// Builds a string value as the hive stores it, the bytes of the text and one closing NUL: "a"
// becomes 61 00, the same data as hex(1):61,00. The length comes from the view, so an inner NUL is
// kept.
RegValue String(std::string_view text) {
    std::vector<uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    return {RegType::String, data};
}

// Parses "[HKEY_LOCAL_MACHINE\k]" followed by `valueLine`, answering value "v" of key "k".
std::optional<RegValue> ParseValueLine(const std::string& valueLine) {
    // `valueLine` may hold line ends of its own, which is how the continuation cases reach the
    // parser.
    const RegistryHive hive = RegistryHive::Parse("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\k]\n" + valueLine + "\n");
    const RegValue* value = hive.Find("k", "v");
    // Find points into the local hive, so the value is copied out before the hive is destroyed.
    return value ? std::optional<RegValue>(*value) : std::nullopt;
}

// An expected nullopt means that the line is skipped and the key has no such value. Dword digits
// are stored low byte first, so 0000000a gives 0a 00 00 00, and the number in "hex(b)" is itself
// hexadecimal, giving type 11.
TEST(RegistryHiveTest, ParsesEachFormOfValueLine) {
    struct {
        const char* line;
        std::optional<RegValue> expected;
    } const cases[] = {
        {"\"v\"=\"text\"", String("text")},
        {"\"v\"=\"\"", String("")},
        {"\"v\"=\"a\\\\b\\\"c\"", String("a\\b\"c")},
        {"\"v\"=\"a\\nb\"", String("a\\nb")},    // only \\ and \" are escapes
        {"\"v\"=\"\x95\\\"", String("\x95\\")},  // 0x95 0x5C is one character, then the closing quote
        {"\"V\" = \"spaced\"  ", String("spaced")},
        {"\t\"v\"=\"tab\"\r", String("tab")},
        {"\"v\"=dword:0000000a", RegValue{RegType::Dword, {0x0a, 0, 0, 0}}},
        {"\"v\"=DWORD:FFFFFFFE", RegValue{RegType::Dword, {0xfe, 0xff, 0xff, 0xff}}},
        {"\"v\"=dword:1", RegValue{RegType::Dword, {1, 0, 0, 0}}},
        {"\"v\"=hex:01,02,ff", RegValue{RegType::Binary, {1, 2, 0xff}}},
        {"\"v\"=hex: 0a , b ,", RegValue{RegType::Binary, {0x0a, 0x0b}}},
        {"\"v\"=hex:", RegValue{RegType::Binary, {}}},
        {"\"v\"=hex(1):61,00", String("a")},
        {"\"v\"=hex(2):25,00", RegValue{static_cast<RegType>(2), {0x25, 0}}},
        {"\"v\"=hex(b):01,00,00,00,00,00,00,00",
         RegValue{static_cast<RegType>(11), {1, 0, 0, 0, 0, 0, 0, 0}}},
        {"\"v\"=hex:01,\\\n  02,03", RegValue{RegType::Binary, {1, 2, 3}}},
        {"\"v\"=hex:01,\\\r\n  02,\\\r\n  03\r", RegValue{RegType::Binary, {1, 2, 3}}},
        // Lines that do not parse.
        {"\"v\"=\"open", std::nullopt},
        {"\"v\"=\"text\" trailing", std::nullopt},
        {"\"v\"=dword:", std::nullopt},
        {"\"v\"=dword:123456789", std::nullopt},
        {"\"v\"=dword:0x10", std::nullopt},
        {"\"v\"=hex:123", std::nullopt},
        {"\"v\"=hex:01,,02", std::nullopt},
        {"\"v\"=hex(1:61", std::nullopt},
        {"\"v\"=hex():61", std::nullopt},
        {"\"v\"=-", std::nullopt},
        {"\"v\"", std::nullopt},
        {"\"v\"dword:00000001", std::nullopt},
        {"v=dword:00000001", std::nullopt},
        {"@=\"default\"", std::nullopt},
        {"\"v\"=hex:01,\\", RegValue{RegType::Binary, {1}}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseValueLine(c.line), c.expected) << c.line;
}

// The backslash after "01," promises more bytes, but the next line opens a section. The value must
// end with the one byte it has, and the header must still take effect.
TEST(RegistryHiveTest, AContinuationNeverSwallowsTheNextSection) {
    const RegistryHive hive = RegistryHive::Parse(
        "[HKEY_LOCAL_MACHINE\\a]\n\"v\"=hex:01,\\\n[HKEY_LOCAL_MACHINE\\b]\n\"w\"=dword:00000002\n");
    ASSERT_NE(hive.Find("a", "v"), nullptr);
    EXPECT_EQ(*hive.Find("a", "v"), (RegValue{RegType::Binary, {1}}));
    EXPECT_NE(hive.Find("b", "w"), nullptr);
    // Had the header been read as hex data, "w" would have landed in key "a".
    EXPECT_EQ(hive.Find("a", "w"), nullptr);
}

TEST(RegistryHiveTest, SectionsMergeIgnoringCaseAndLaterValuesWin) {
    // The second header differs only in case, so it reopens the same key. "MODE" then changes 1 to
    // 2 in place, keeping the first spelling and the position before "other". The last header
    // shows that a root name must match as a whole, not just as a prefix.
    const RegistryHive hive = RegistryHive::Parse(
        "REGEDIT4\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korrin\\Tarq]\n\"Mode\"=dword:00000001\n"
        "[hkey_local_machine\\software\\KORRIN\\tarq]\n\"MODE\"=dword:00000002\n\"other\"=\"x\"\n"
        "[HKEY_LOCAL_MACHINE\\Empty]\n"
        "[HKEY_LOCAL_MACHINEX\\Wrong]\n\"x\"=\"y\"\n");
    // "Empty" was read last but comes first, since "empty" sorts before "software". A section
    // without values is still written.
    EXPECT_EQ(hive.Format(),
              "REGEDIT4\n\n"
              "[HKEY_LOCAL_MACHINE\\Empty]\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korrin\\Tarq]\n\"Mode\"=dword:00000002\n\"other\"=\"x\"\n\n");
    EXPECT_TRUE(hive.HasKey("empty"));
    EXPECT_FALSE(hive.HasKey("Wrong"));
}

TEST(RegistryHiveTest, KeyPathsSplitOnlyAtRealBackslashes) {
    RegistryHive hive;
    // "\x95\x5C" is one double-byte character whose second byte is 0x5C: not a separator.
    ASSERT_TRUE(hive.Set("SOFTWARE\\\x95\\", "v", String("x")));
    EXPECT_TRUE(hive.HasKey("SOFTWARE\\\x95\\"));
    // Splitting at each 0x5C byte would leave a component of the single byte 0x95, and this key
    // would then exist.
    EXPECT_FALSE(hive.HasKey("SOFTWARE\\\x95"));
    EXPECT_EQ(hive.Format(), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\\x95\\]\n\"v\"=\"x\"\n\n");
}

TEST(RegistryHiveTest, FormatsWhatTheQuotedFormCannotHoldAsHexAndParsesItBack) {
    RegistryHive hive;
    // A two-byte dword cannot fill the eight digits of the dword form, so it goes out as hex(4). A
    // lone lead byte 0x95 needs hex as well, while 95 5C is a whole character and stays quoted,
    // its 5C not doubled.
    const struct {
        const char* name;
        RegValue value;
        const char* line;
    } cases[] = {
        {"crlf", String("a\r\nb"), "\"crlf\"=hex(1):61,0d,0a,62,00"},
        {"nul", String(std::string("a\0b", 3)), "\"nul\"=hex(1):61,00,62,00"},
        {"unterminated", RegValue{RegType::String, {0x61}}, "\"unterminated\"=hex(1):61"},
        {"halfChar", String("\x95"), "\"halfChar\"=hex(1):95,00"},
        {"sjis", String("\x95\x5C"), "\"sjis\"=\"\x95\x5C\""},
        {"shortDword", RegValue{RegType::Dword, {1, 2}}, "\"shortDword\"=hex(4):01,02"},
        {"expand", RegValue{static_cast<RegType>(2), {0x25, 0}}, "\"expand\"=hex(2):25,00"},
    };
    // All cases share one key, so the expected lines simply follow the order of the Set calls.
    std::string expected = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\k]\n";
    for (const auto& c : cases) {
        ASSERT_TRUE(hive.Set("k", c.name, c.value));
        expected += std::string(c.line) + '\n';
    }
    EXPECT_EQ(hive.Format(), expected + '\n');
    // Equality covers types, bytes, spelling and the order of values, so a reparse that merely
    // finds the same values is not enough.
    EXPECT_EQ(RegistryHive::Parse(hive.Format()), hive);
}

}  // namespace
}  // namespace platform
