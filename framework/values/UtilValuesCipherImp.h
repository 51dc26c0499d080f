#pragma once

#include <optional>
#include <string>

#include "framework/base/BaseLog.h"
#include "framework/values/UtilValuesCipher.h"

// The cipher body. Its key material is read at every Encode and Decode from the
// machine-wide registry values under "SOFTWARE\Korrin\Tarq": "cfgKey" (the key text, 1 to
// 56 bytes; default: the product code of the system information) and "cfgIv" (the
// initialisation vector, 8 bytes; default: "qortamel"). Unusable settings are logged at
// ERROR (never their contents) and fail the call. Costs a registry read, the key schedule
// and time linear in the text.
class UtilValuesCipherImp final : public UtilValuesCipher {
public:
    explicit UtilValuesCipherImp(int argument);

    using UtilValuesCipher::operator=;

    UtilValuesCipher* NewInstance(int argument) override;
    // A new body: there is no state to copy.
    UtilValuesCipher* CloneInstance() override;

    BaseMemoryBlock Encode(BaseMemoryBlock& block) override;
    BaseMemoryBlock Decode(BaseMemoryBlock& block) override;

private:
    struct KeyMaterial {
        std::string key;
        std::string iv;
    };

    std::optional<KeyMaterial> ReadKeyMaterial(const char* where);

    BaseLog m_log;
};
