/*
 * Enciphers and deciphers the data window of a memory block. Encode and Decode first have
 * ReadKeyMaterial gather and check the key and the vector, then let the codec write into a new
 * block and set that block's window to the bytes produced. Whatever goes wrong, the caller gets a
 * block without body. Between calls the object keeps nothing but its log, so a changed registry
 * value counts from the next call on.
 */
#include "framework/values/UtilValuesCipherImp.h"

#include <cstring>
#include <new>

#include "framework/base/UtilSystemInfo.h"
#include "framework/values/UtilBlowfish.h"
#include "framework/values/UtilValuesCipherCodec.h"
#include "platform/Registry.h"

namespace {

constexpr const char* kMachineKey = "SOFTWARE\\Korrin\\Tarq";
constexpr const char* kDefaultIv = "qortamel";
// CBC mixes the vector into the first cipher block, so it must have a Blowfish block's length of 8
// bytes.
constexpr size_t kIvBytes = 8;

// The text of a registry value: its data up to the first zero byte (a string value's data
// end in one); nullopt when the value does not exist.
std::optional<std::string> ReadText(const char* name) {
    std::optional<platform::RegistryKey> key = platform::RegistryKey::Open(kMachineKey);
    if (!key) return std::nullopt;
    std::optional<platform::RegValue> value = key->Read(name);
    if (!value) return std::nullopt;
    const std::vector<uint8_t>& data = value->data;
    // The size bound comes first, so data without a zero byte is taken whole. The bytes "abc"
    // followed by two zeros give length 3.
    size_t length = 0;
    while (length < data.size() && data[length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(data.data()), length);
}

}  // namespace

UtilValuesCipherImp::UtilValuesCipherImp(int /*argument*/) : UtilValuesCipher(BaseBodyTag{}) {
    m_log.SetName("UtilValuesCipher");
}

UtilValuesCipher* UtilValuesCipherImp::NewInstance(int argument) {
    return new (std::nothrow) UtilValuesCipherImp(argument);
}

UtilValuesCipher* UtilValuesCipherImp::CloneInstance() { return new (std::nothrow) UtilValuesCipherImp(0); }

std::optional<UtilValuesCipherImp::KeyMaterial> UtilValuesCipherImp::ReadKeyMaterial(const char* where) {
    KeyMaterial material;
    std::optional<std::string> key = ReadText("cfgKey");
    // The default replaces a missing value, not an empty one: an empty "cfgKey" is used as it is
    // and fails the length check below.
    material.key = key ? *key : std::string(UtilSystemInfo().GetProductCode());
    std::optional<std::string> iv = ReadText("cfgIv");
    material.iv = iv ? *iv : std::string(kDefaultIv);
    // The codec refuses such lengths as well; testing them here puts the reason into the log.
    if (material.key.size() < UtilBlowfish::kMinKeyBytes ||
        material.key.size() > UtilBlowfish::kMaxKeyBytes) {
        m_log.Error(0, where, "cfgKey must be 1 to 56 bytes");
        return std::nullopt;
    }
    if (material.iv.size() != kIvBytes) {
        m_log.Error(0, where, "cfgIv must be 8 bytes");
        return std::nullopt;
    }
    return material;
}

BaseMemoryBlock UtilValuesCipherImp::Encode(BaseMemoryBlock& block) {
    std::optional<KeyMaterial> material = ReadKeyMaterial("UtilValuesCipher::Encode");
    const uint8_t* data = block.GetData();
    const int length = block.GetSize();
    if (!material || !data || length < 0) return BaseMemoryBlock();
    // Cutting at the first zero before sizing keeps the block small and the size limit fair: a
    // 250-byte window with a zero at index 10 needs 24 characters, not 349.
    const void* zero = std::memchr(data, 0, static_cast<size_t>(length));
    const int textLength = zero ? static_cast<int>(static_cast<const uint8_t*>(zero) - data) : length;
    const int size = CipherEncodedSize(textLength);
    // Equality is refused too, because the block needs one byte more for the closing zero.
    if (size < 0 || size >= BaseMemoryBlock::kLargestClass) return BaseMemoryBlock();
    BaseMemoryBlock encoded(size + 1, 0, kHandleReference);
    int outLength = 0;
    if (CipherEncode(data, textLength, encoded.GetTop(), encoded.GetCapacity(), &outLength, material->key,
                     material->iv) != 0)
        return BaseMemoryBlock();
    encoded.SetData(encoded.GetTop(), outLength);
    return encoded;
}

BaseMemoryBlock UtilValuesCipherImp::Decode(BaseMemoryBlock& block) {
    std::optional<KeyMaterial> material = ReadKeyMaterial("UtilValuesCipher::Decode");
    const uint8_t* data = block.GetData();
    const int length = block.GetSize();
    if (!material || !data || length <= 0) return BaseMemoryBlock();
    // Four characters give at most 3 bytes, so a block as long as the text also has room for the
    // zero: 12 characters decode to 8 bytes plus 1.
    BaseMemoryBlock decoded(length, 0, kHandleReference);
    int outLength = 0;
    if (CipherDecode(data, length, decoded.GetTop(), decoded.GetCapacity(), &outLength, material->key,
                     material->iv) != 0)
        return BaseMemoryBlock();
    decoded.SetData(decoded.GetTop(), outLength);
    return decoded;
}
