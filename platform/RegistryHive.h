#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RegValue.h"

namespace platform {

// The keys and values of HKEY_LOCAL_MACHINE in memory, read from and written as REGEDIT4 text:
//
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Korrin\Tarq]
//   "name"="text"                    string; \\ and \" escaped
//   "count"=dword:0000000a
//   "blob"=hex:01,02                 binary; "hex(N):" for other types
//
// Key paths are components separated by "\"; key and value names compare ignoring ASCII case and
// keep the spelling first seen. Texts are code page 932 bytes: the second byte of a double-byte
// character is never taken for a "\" or a quote. Not thread-safe; the caller serialises.
class RegistryHive {
public:
    // Reads REGEDIT4 text with "\n" or "\r\n" line ends. Never fails: lines that do not parse,
    // values before any section and sections under other roots are skipped. Linear in the text.
    static RegistryHive Parse(std::string_view text);

    // The REGEDIT4 text, keys in the order of their case-folded paths, values in the order they
    // were first set. A string that the quoted form cannot hold (a CR, LF or inner NUL, no final
    // NUL) is written as hex(1). Parse(Format()) gives back an equal hive.
    std::string Format() const;

    // True when the key has a section of its own or lies above one (parents exist implicitly).
    // The empty path is the root, which always exists. Logarithmic in the number of keys.
    bool HasKey(std::string_view keyPath) const;

    // The value, or nullptr; valid until the hive next changes.
    const RegValue* Find(std::string_view keyPath, std::string_view name) const;

    // Sets the value, creating its key. False, changing nothing, when the key path or the name
    // holds a CR, LF or NUL, or the name ends in half a double-byte character: the text form
    // cannot hold those.
    bool Set(std::string_view keyPath, std::string_view name, RegValue value);

    bool operator==(const RegistryHive&) const = default;

private:
    struct Entry {
        std::string name;
        RegValue value;
        bool operator==(const Entry&) const = default;
    };
    struct Key {
        std::string path;
        std::vector<Entry> values;
        bool operator==(const Key&) const = default;
    };

    // The key's entry, created when absent; nullptr when the path cannot be written as a section.
    Key* CreateKey(std::string_view keyPath);

    // Sets the value named `name` ignoring case, keeping an existing entry's spelling.
    static void Assign(Key& key, std::string_view name, RegValue value);

    std::map<std::string, Key> m_keys;  // by case-folded path
};

}  // namespace platform
