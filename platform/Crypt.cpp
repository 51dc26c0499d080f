#include "platform/Crypt.h"

#include <crypt.h>

#include <memory>

namespace platform {

std::optional<std::string> CryptForm(const std::string& phrase, const std::string& setting) {
    // struct crypt_data is tens of kilobytes: too large for a thread's stack.
    auto data = std::make_unique<crypt_data>();
    const char* form = crypt_r(phrase.c_str(), setting.c_str(), data.get());
    // A refused setting gives null or a text beginning with "*" (never a valid crypt form).
    if (!form || form[0] == '*') return std::nullopt;
    return std::string(form);
}

}  // namespace platform
