// Feeds arbitrary bytes to the ".cfg" decoder, and checks that encoding them and decoding
// the result gives them back (up to their first zero byte, zero-padded to 8 bytes).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/values/UtilValuesCipherCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr const char* kKey = "mw5pb";
    constexpr const char* kIv = "qortamel";
    const int length = static_cast<int>(size);
    std::vector<uint8_t> plain(size + 1);
    int plainLength = 0;
    CipherDecode(data, length, plain.data(), static_cast<int>(plain.size()), &plainLength, kKey, kIv);

    std::vector<uint8_t> encoded(static_cast<size_t>(CipherEncodedSize(length)) + 1);
    int encodedLength = 0;
    if (CipherEncode(data, length, encoded.data(), static_cast<int>(encoded.size()), &encodedLength, kKey,
                     kIv) != 0)
        __builtin_trap();
    std::vector<uint8_t> back(encoded.size() + 1);
    int backLength = 0;
    if (CipherDecode(encoded.data(), encodedLength, back.data(), static_cast<int>(back.size()), &backLength,
                     kKey, kIv) != 0)
        __builtin_trap();
    const size_t text = strnlen(reinterpret_cast<const char*>(data), size);
    if (static_cast<size_t>(backLength) != (text + 7) / 8 * 8 || std::memcmp(back.data(), data, text) != 0)
        __builtin_trap();
    for (size_t i = text; i < static_cast<size_t>(backLength); ++i)
        if (back[i] != 0) __builtin_trap();
    return 0;
}
