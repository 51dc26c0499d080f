/*
 * Turns REGEDIT4 text into keys and values and back. Parse reads trimmed lines: a section line
 * selects the key that the following value lines are assigned to, and ParseData decodes what
 * stands after "=". Format writes the keys in map order, choosing for each value a form that
 * ParseData reads back to the same bytes. Lookups go by the normalized, case-folded key path,
 * while the spelling first seen is kept for output. Text is handled as double-byte characters
 * throughout, because a second byte can equal "\".
 */
#include "platform/RegistryHive.h"

#include <optional>

#include "platform/AsciiCase.h"

namespace platform {
namespace {

constexpr std::string_view kRoot = "HKEY_LOCAL_MACHINE";
constexpr char kHexDigits[] = "0123456789abcdef";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool StartsIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

bool HasLineBreakOrNul(std::string_view text) {
    // The length is given because the set itself holds a NUL, at which a plain C string would end.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos;
}

bool EndsInHalfCharacter(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        // The inner ++i steps over the second byte, so one that also lies in the lead range is not
        // taken for a new character: the bytes 83 83 end whole, 83 83 83 end in half.
        if (IsLeadByte(text[i]) && ++i == text.size()) return true;
    }
    return false;
}

// Whether the quoted form of a value name reads back as the same name.
bool IsWritableName(std::string_view name) { return !HasLineBreakOrNul(name) && !EndsInHalfCharacter(name); }

// Components separated by "\" (never a double-byte character's second byte), empty ones dropped.
std::string NormalizeKeyPath(std::string_view path) {
    std::string normalized;
    std::string component;
    const auto endComponent = [&] {
        // Drops the empty components that leading, trailing or doubled separators make, so
        // "\a\\b\" becomes "a\b".
        if (component.empty()) return;
        if (!normalized.empty()) normalized += '\\';
        normalized += component;
        component.clear();
    };
    for (size_t i = 0; i < path.size(); ++i) {
        if (IsLeadByte(path[i]) && i + 1 < path.size()) {
            component += path[i];
            component += path[++i];
        } else if (path[i] == '\\') {
            endComponent();
        } else {
            component += path[i];
        }
    }
    endComponent();
    return normalized;
}

std::string Quote(std::string_view text) {
    std::string quoted = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        // A pair is copied whole: escaping a second byte of 5C would put an extra byte into the
        // text.
        if (IsLeadByte(text[i]) && i + 1 < text.size()) {
            quoted += text[i];
            quoted += text[++i];
            continue;
        }
        if (text[i] == '\\' || text[i] == '"') quoted += '\\';
        quoted += text[i];
    }
    return quoted + '"';
}

// The quoted text at the start of `text`, unescaped; `text` is left after the closing quote.
std::optional<std::string> Unquote(std::string_view& text) {
    // On failure `text` is left as it was; it moves only once the closing quote is found.
    if (text.empty() || text.front() != '"') return std::nullopt;
    std::string result;
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        // A second byte is never read as an escape. A lone lead byte before the closing quote
        // would swallow that quote here, which is why EndsInHalfCharacter is asked before a text
        // is quoted.
        if (IsLeadByte(c) && i + 1 < text.size()) {
            result += c;
            result += text[++i];
        } else if (c == '"') {
            text.remove_prefix(i + 1);
            // A backslash escapes only "\" and the quote; before anything else it stands for
            // itself and is kept.
            return result;
        } else if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) {
            result += text[++i];
        } else {
            result += c;
        }
    }
    return std::nullopt;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 1 to `maxDigits` hex digits and nothing else.
std::optional<uint32_t> ParseHexNumber(std::string_view text, size_t maxDigits) {
    // Callers pass at most 8 digits, so the number cannot overflow its 32 bits.
    if (text.empty() || text.size() > maxDigits) return std::nullopt;
    uint32_t number = 0;
    for (char c : text) {
        const int digit = HexDigit(c);
        if (digit < 0) return std::nullopt;
        number = number * 16 + static_cast<uint32_t>(digit);
    }
    return number;
}

// "01,02,ff": bytes of one or two hex digits, blanks around them and a final comma allowed.
std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view text) {
    std::vector<uint8_t> bytes;
    text = Trim(text);
    // After "01," the rest is empty and the loop ends, which allows the final comma; in "01,,02"
    // the empty middle part is refused.
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::optional<uint32_t> byte = ParseHexNumber(Trim(text.substr(0, comma)), 2);
        if (!byte) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(*byte));
        if (comma == text.npos) break;
        text = Trim(text.substr(comma + 1));
    }
    return bytes;
}

// Decodes the three forms of data: quoted text, "dword:" and "hex:" or "hex(type):". Anything else
// gives nullopt.
std::optional<RegValue> ParseData(std::string_view data) {
    if (!data.empty() && data.front() == '"') {
        std::optional<std::string> text = Unquote(data);
        // Unquote has moved `data` past the closing quote, so only blanks may be left.
        if (!text || !Trim(data).empty()) return std::nullopt;
        RegValue value{RegType::String, std::vector<uint8_t>(text->begin(), text->end())};
        value.data.push_back(0);
        return value;
    }
    if (StartsIgnoringCase(data, "dword:")) {
        const std::optional<uint32_t> number = ParseHexNumber(data.substr(6), 8);
        if (!number) return std::nullopt;
        std::vector<uint8_t> bytes;
        // Lowest byte first: "dword:00000201" gives 01 02 00 00.
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(*number >> shift));
        return RegValue{RegType::Dword, std::move(bytes)};
    }
    std::optional<uint32_t> type;
    if (StartsIgnoringCase(data, "hex:")) {
        type = static_cast<uint32_t>(RegType::Binary);
        data.remove_prefix(4);
    } else if (StartsIgnoringCase(data, "hex(")) {
        const size_t close = data.find("):");
        if (close == data.npos) return std::nullopt;
        // A type that is no hex number leaves `type` empty, and the value is refused below.
        type = ParseHexNumber(data.substr(4, close - 4), 8);
        data.remove_prefix(close + 2);
    }
    if (!type) return std::nullopt;
    std::optional<std::vector<uint8_t>> bytes = ParseHexBytes(data);
    if (!bytes) return std::nullopt;
    return RegValue{static_cast<RegType>(*type), std::move(*bytes)};
}

std::string FormatHex(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) text += ',';
        text += kHexDigits[bytes[i] >> 4];
        text += kHexDigits[bytes[i] & 0xF];
    }
    return text;
}

std::string FormatNumber(uint32_t number, int minDigits) {
    std::string digits;
    // Takes the lowest digit first and puts each before the last: 0x201 with 8 digits gives
    // "00000201", and 0 with 1 digit gives "0".
    for (; number != 0 || static_cast<int>(digits.size()) < minDigits; number >>= 4) {
        digits.insert(digits.begin(), kHexDigits[number & 0xF]);
    }
    return digits;
}

std::string FormatData(const RegValue& value) {
    // Only a string that quoting can carry is written as text. One without its terminating NUL, or
    // with a line break, an inner NUL or half a character at its end, falls through to "hex(1):",
    // which keeps its exact bytes.
    if (value.type == RegType::String && !value.data.empty() && value.data.back() == 0) {
        const std::string_view text(reinterpret_cast<const char*>(value.data.data()), value.data.size() - 1);
        if (!HasLineBreakOrNul(text) && !EndsInHalfCharacter(text)) return Quote(text);
    }
    // A DWORD of another length than 4 goes out as "hex(4):" with the bytes it has.
    if (value.type == RegType::Dword && value.data.size() == 4) {
        uint32_t number = 0;
        for (int i = 3; i >= 0; --i) number = number << 8 | value.data[i];
        return "dword:" + FormatNumber(number, 8);
    }
    if (value.type == RegType::Binary) return "hex:" + FormatHex(value.data);
    return "hex(" + FormatNumber(static_cast<uint32_t>(value.type), 1) + "):" + FormatHex(value.data);
}

// The lines of a text, "\n" or "\r\n" ended, trimmed of blanks.
class LineReader {
public:
    explicit LineReader(std::string_view text) : m_text(text) {}

    bool Next(std::string_view& line) { return Take(line, false); }

    // The next line when it goes on a hex value whose line ended in "\": not a section or value line.
    bool NextContinuation(std::string_view& line) { return Take(line, true); }

private:
    bool Take(std::string_view& line, bool continuationOnly) {
        if (m_text.empty()) return false;
        const size_t end = m_text.find('\n');
        const std::string_view next = Trim(m_text.substr(0, end));
        // The refused line is not consumed, so the next call of Next still returns it.
        if (continuationOnly && !next.empty() && (next.front() == '[' || next.front() == '"')) return false;
        line = next;
        // A last line without a line feed is still returned.
        m_text.remove_prefix(end == m_text.npos ? m_text.size() : end + 1);
        return true;
    }

    std::string_view m_text;
};

}  // namespace

RegistryHive RegistryHive::Parse(std::string_view text) {
    RegistryHive hive;
    // The key of the current section; null before the first section and in sections of other
    // roots, whose values are then skipped.
    Key* key = nullptr;
    LineReader lines(text);
    std::string_view line;
    while (lines.Next(line)) {
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            const std::string_view path = line.substr(1, line.size() - 2);
            // The root must end there or be followed by a separator, so that a longer name
            // beginning with it does not match.
            const bool ours = StartsIgnoringCase(path, kRoot) &&
                              (path.size() == kRoot.size() || path[kRoot.size()] == '\\');
            // The rest still begins with a separator, which normalizing drops. A section that
            // comes twice gives the same key, so its values are merged.
            key = ours ? hive.CreateKey(path.substr(kRoot.size())) : nullptr;
            continue;
        }
        std::string_view rest = line;
        std::optional<std::string> name = Unquote(rest);
        // Lines without a quoted name, such as the REGEDIT4 header and blank lines, are passed
        // over here and so do not appear in a later Format.
        if (!name || key == nullptr) continue;
        rest = Trim(rest);
        if (rest.empty() || rest.front() != '=') continue;
        std::string data(Trim(rest.substr(1)));
        if (StartsIgnoringCase(data, "hex")) {
            std::string_view next;
            // The lines "hex:01,\" and "02" join to "hex:01,02". When a section or value line
            // follows instead, the bytes so far are kept, as a final comma is allowed.
            while (!data.empty() && data.back() == '\\') {
                data.pop_back();
                if (!lines.NextContinuation(next)) break;
                data += next;
            }
        }
        std::optional<RegValue> value = ParseData(data);
        // Set makes the same test of the name, so that Format can quote it and Parse read it back.
        if (value && IsWritableName(*name)) Assign(*key, *name, std::move(*value));
    }
    return hive;
}

std::string RegistryHive::Format() const {
    std::string text = "REGEDIT4\n\n";
    // Keys without values are written too, as a bare section, and so still exist after the next
    // Parse.
    for (const auto& [folded, key] : m_keys) {
        text += '[';
        text += kRoot;
        if (!key.path.empty()) text += '\\' + key.path;
        text += "]\n";
        for (const Entry& entry : key.values) {
            text += Quote(entry.name) + '=' + FormatData(entry.value) + '\n';
        }
        text += '\n';
    }
    return text;
}

bool RegistryHive::HasKey(std::string_view keyPath) const {
    const std::string folded = FoldAsciiCase(NormalizeKeyPath(keyPath));
    // The empty path is the root, which exists even in an empty hive.
    if (folded.empty() || m_keys.count(folded) != 0) return true;
    // A "\" after half a character would be its second byte: such a key has no subkeys.
    if (EndsInHalfCharacter(folded)) return false;
    const std::string parent = folded + '\\';
    // In sorted order the first key not less than the parent prefix is below it if any is: with
    // only "1\2\3" stored, "1\2" looks for "1\2\" and finds it. The separator in the prefix keeps
    // "1\23" from counting.
    const auto below = m_keys.lower_bound(parent);
    return below != m_keys.end() && below->first.starts_with(parent);
}

// The pointer leads into the hive, so a caller must copy the value before the hive is changed or
// destroyed.
const RegValue* RegistryHive::Find(std::string_view keyPath, std::string_view name) const {
    const auto key = m_keys.find(FoldAsciiCase(NormalizeKeyPath(keyPath)));
    if (key == m_keys.end()) return nullptr;
    for (const Entry& entry : key->second.values) {
        if (EqualsIgnoringAsciiCase(entry.name, name)) return &entry.value;
    }
    return nullptr;
}

bool RegistryHive::Set(std::string_view keyPath, std::string_view name, RegValue value) {
    // Tested before CreateKey, so that a refused name does not leave an empty key behind.
    if (!IsWritableName(name)) return false;
    Key* key = CreateKey(keyPath);
    if (key == nullptr) return false;
    Assign(*key, name, std::move(value));
    return true;
}

// An existing value keeps its place and its first spelling; only type and data change. Of two
// lines with one name in a file, the later wins.
void RegistryHive::Assign(Key& key, std::string_view name, RegValue value) {
    for (Entry& entry : key.values) {
        if (EqualsIgnoringAsciiCase(entry.name, name)) {
            entry.value = std::move(value);
            return;
        }
    }
    key.values.push_back({std::string(name), std::move(value)});
}

RegistryHive::Key* RegistryHive::CreateKey(std::string_view keyPath) {
    std::string path = NormalizeKeyPath(keyPath);
    // Either would break the section line when the key is written. Half a character at the end is
    // allowed, as Parse finds the closing bracket by its position at the end of the line.
    if (HasLineBreakOrNul(path)) return nullptr;
    std::string folded = FoldAsciiCase(path);
    // try_emplace leaves a key that is already there untouched, with its values and its first
    // spelling, and returns it.
    return &m_keys.try_emplace(std::move(folded), Key{std::move(path), {}}).first->second;
}

}  // namespace platform
