#pragma once

#include <optional>
#include <string>

namespace platform {

// The Unix crypt form of the phrase under the setting (a stored hash: its method, cost and salt,
// such as "$y$..." for yescrypt or "$6$..." for SHA-512-crypt), made by crypt_r of libcrypt;
// nullopt when crypt_r refuses the setting. Reentrant: its work area is the caller's own, so any
// thread may call it. Cost: what the setting's method and cost ask, by design thousands of hash
// rounds; call it only for an entry that is to be checked.
std::optional<std::string> CryptForm(const std::string& phrase, const std::string& setting);

}  // namespace platform
