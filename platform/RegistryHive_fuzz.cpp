// Parses arbitrary bytes as system.reg: never crashes, and what it formats parses back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/RegistryHive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const platform::RegistryHive hive =
        platform::RegistryHive::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string text = hive.Format();
    const platform::RegistryHive again = platform::RegistryHive::Parse(text);
    if (!(again == hive) || again.Format() != text) std::abort();
    return 0;
}
