/*
 * Reads single registry values and builds the path of the program's settings key. Both readers
 * open the key on each call and give up with nullopt at the first missing step; the path rests on
 * the program name, which is kept after its first use.
 */
#include "framework/base/BaseRegistryValue.h"

#include "platform/ProgramName.h"
#include "platform/Registry.h"

std::optional<int32_t> BaseReadRegistryInt32(std::string_view keyPath, std::string_view valueName) {
    std::optional<platform::RegistryKey> key = platform::RegistryKey::Open(keyPath);
    if (!key) return std::nullopt;
    std::optional<platform::RegValue> value = key->Read(valueName);
    if (!value || value->data.size() > 4) return std::nullopt;
    uint32_t bits = 0;
    // The first byte is the lowest: 2C 01 gives 0x2C + 0x100 = 300, and empty data give 0.
    for (size_t i = 0; i < value->data.size(); ++i) bits |= static_cast<uint32_t>(value->data[i]) << (8 * i);
    return static_cast<int32_t>(bits);
}

std::optional<std::string> BaseReadRegistryString(std::string_view keyPath, std::string_view valueName) {
    std::optional<platform::RegistryKey> key = platform::RegistryKey::Open(keyPath);
    if (!key) return std::nullopt;
    std::optional<platform::RegValue> value = key->Read(valueName);
    if (!value || value->type != platform::RegType::String) return std::nullopt;
    std::string text(value->data.begin(), value->data.end());
    // At most one NUL goes; further zero bytes stay in the text.
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

const std::string& BaseProgramName() {
    static const std::string name = platform::ProgramName();
    return name;
}

std::string BaseProgramConfKey() { return "SOFTWARE\\Korrin\\Tarq\\" + BaseProgramName() + "\\conf"; }
