/*
 * Turns text into Blowfish-enciphered Base64 and back. Encoding pads the text with zero bytes to
 * whole 8-byte blocks, chains the blocks starting from the iv, and writes Base64 in lines of 64
 * characters. Decoding takes these steps in reverse but leaves the padding in its result. Both
 * directions need the same key and iv, and each call sets up its own cipher, so nothing is carried
 * from one call to the next.
 */
#include "framework/values/UtilValuesCipherCodec.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "framework/values/UtilBlowfish.h"

namespace {

constexpr int kBlock = 8;
constexpr int kLineLength = 64;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0..63 for a character of the alphabet, 64 for "=", -1 for any other byte.
constexpr std::array<int8_t, 256> MakeValues() {
    std::array<int8_t, 256> values{};
    for (int i = 0; i < 256; ++i) values[static_cast<size_t>(i)] = -1;
    for (int i = 0; i < 64; ++i) values[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    // Not being negative, 64 makes the decoder keep "="; its low six bits are 0, so it adds
    // nothing to a group.
    values['='] = 64;
    return values;
}
constexpr std::array<int8_t, 256> kValues = MakeValues();

// Assembles the word low byte first whatever the host's byte order, so the same text enciphers
// alike on every machine.
uint32_t LoadWord(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void StoreWord(uint32_t word, uint8_t* bytes) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
}

// The callers read eight bytes of iv afterwards, so any other length has to fail here.
bool SetUp(UtilBlowfish& cipher, std::string_view key, std::string_view iv) {
    return iv.size() == kBlock && cipher.SetKey(key);
}

// 13 gives 16, while 16 and 0 stay as they are. The 64-bit type keeps lengths near the int limit
// from overflowing.
int64_t RoundUpToBlock(int64_t length) { return (length + kBlock - 1) / kBlock * kBlock; }

}  // namespace

int CipherEncodedSize(int plainLength) {
    if (plainLength < 0) return -1;
    const int64_t padded = RoundUpToBlock(plainLength);
    // For 100 bytes: padded 104, Base64 4 * 35 = 140, and two line feeds between three lines make
    // 142. The closing zero byte is not counted.
    const int64_t base64 = 4 * ((padded + 2) / 3);
    const int64_t size = base64 == 0 ? 0 : base64 + (base64 + kLineLength - 1) / kLineLength - 1;
    return size > std::numeric_limits<int>::max() ? -1 : static_cast<int>(size);
}

int CipherEncode(const uint8_t* text, int length, uint8_t* output, int capacity, int* outLength,
                 std::string_view key, std::string_view iv) {
    if (!text || length < 0 || !output || !outLength) return -1;
    const void* zero = std::memchr(text, 0, static_cast<size_t>(length));
    const int n = zero ? static_cast<int>(static_cast<const uint8_t*>(zero) - text) : length;
    const int size = CipherEncodedSize(n);
    // A capacity equal to size fails too, because the closing zero byte needs one more.
    if (size < 0 || capacity <= size) return -1;
    UtilBlowfish cipher;
    if (!SetUp(cipher, key, iv)) return -1;

    std::vector<uint8_t> work(static_cast<size_t>(RoundUpToBlock(n)), 0);
    if (n > 0) std::memcpy(work.data(), text, static_cast<size_t>(n));
    uint32_t chainLeft = LoadWord(reinterpret_cast<const uint8_t*>(iv.data()));
    uint32_t chainRight = LoadWord(reinterpret_cast<const uint8_t*>(iv.data()) + 4);
    // Cipher block chaining: each block is XORed with the cipher block before it, the first with
    // the iv, so the order of blocks matters and they cannot be enciphered independently.
    for (size_t at = 0; at < work.size(); at += kBlock) {
        uint32_t left = LoadWord(&work[at]) ^ chainLeft;
        uint32_t right = LoadWord(&work[at + 4]) ^ chainRight;
        cipher.Encipher(left, right);
        StoreWord(left, &work[at]);
        StoreWord(right, &work[at + 4]);
        chainLeft = left;
        chainRight = right;
    }

    uint8_t* out = output;
    int written = 0;  // Base64 characters so far, line feeds not counted
    for (size_t at = 0; at < work.size(); at += 3) {
        // The feed goes before a group, not after one, so the last line gets none, as
        // CipherEncodedSize assumes. 64 is a multiple of 4, so no group is split.
        if (written > 0 && written % kLineLength == 0) *out++ = '\n';
        // Eight bytes form groups of 3, 3 and 2, and the last gets one "="; sixteen bytes leave a
        // group of 1, which gets two.
        const size_t left = work.size() - at;
        const uint32_t group = static_cast<uint32_t>(work[at]) << 16 |
                               (left > 1 ? static_cast<uint32_t>(work[at + 1]) << 8 : 0) |
                               (left > 2 ? static_cast<uint32_t>(work[at + 2]) : 0);
        *out++ = static_cast<uint8_t>(kAlphabet[group >> 18]);
        *out++ = static_cast<uint8_t>(kAlphabet[(group >> 12) & 63]);
        *out++ = left > 1 ? static_cast<uint8_t>(kAlphabet[(group >> 6) & 63]) : '=';
        *out++ = left > 2 ? static_cast<uint8_t>(kAlphabet[group & 63]) : '=';
        written += 4;
    }
    *out = 0;
    *outLength = size;
    return 0;
}

int decodeB64j(uint8_t* output, int capacity, int* outLength, const uint8_t* text, int length) {
    if (!output || !outLength || !text || length < 0) return -1;
    std::vector<uint8_t> kept;
    kept.reserve(static_cast<size_t>(length));
    // Line feeds and other bytes outside the alphabet are dropped before the length is tested for
    // whole groups of four.
    for (int i = 0; i < length; ++i)
        if (kValues[text[i]] >= 0) kept.push_back(text[i]);
    if (kept.size() % 4 != 0) {
        std::fputs("ERR in decodeB64j\n", stdout);
        return -1;
    }
    // Each group writes three bytes even when padded, so 12 characters need room for 9 although
    // only 8 may count.
    if (capacity < 0 || static_cast<size_t>(capacity) < kept.size() / 4 * 3) return -1;
    int count = 0;
    for (size_t at = 0; at < kept.size(); at += 4) {
        uint32_t group = 0;
        for (size_t i = 0; i < 4; ++i)
            group = group << 6 | (static_cast<uint32_t>(kValues[kept[at + i]]) & 63);
        output[count] = static_cast<uint8_t>(group >> 16);
        output[count + 1] = static_cast<uint8_t>(group >> 8);
        output[count + 2] = static_cast<uint8_t>(group);
        count += kept[at + 2] == '=' ? 1 : kept[at + 3] == '=' ? 2 : 3;
    }
    *outLength = count;
    return 0;
}

int CipherDecode(const uint8_t* text, int length, uint8_t* output, int capacity, int* outLength,
                 std::string_view key, std::string_view iv) {
    if (!text || length < 0 || !output || !outLength) return -1;
    UtilBlowfish cipher;
    if (!SetUp(cipher, key, iv)) return -1;
    // The extra byte gives an empty text a non-null buffer, which decodeB64j requires. Three bytes
    // for four characters never exceed length.
    std::vector<uint8_t> work(static_cast<size_t>(length) + 1);
    int decoded = 0;
    if (decodeB64j(work.data(), length, &decoded, text, length) != 0) return -1;
    // The cipher works on whole blocks only, and decoded must stay below capacity to leave room
    // for the closing zero byte.
    if (decoded % kBlock != 0 || decoded >= capacity) return -1;

    uint32_t chainLeft = LoadWord(reinterpret_cast<const uint8_t*>(iv.data()));
    uint32_t chainRight = LoadWord(reinterpret_cast<const uint8_t*>(iv.data()) + 4);
    for (int at = 0; at < decoded; at += kBlock) {
        // The cipher words are kept aside because the block is overwritten in place, and the next
        // block is chained with them, not with the plain text.
        const uint32_t cipherLeft = LoadWord(&work[static_cast<size_t>(at)]);
        const uint32_t cipherRight = LoadWord(&work[static_cast<size_t>(at) + 4]);
        uint32_t left = cipherLeft;
        uint32_t right = cipherRight;
        cipher.Decipher(left, right);
        StoreWord(left ^ chainLeft, &work[static_cast<size_t>(at)]);
        StoreWord(right ^ chainRight, &work[static_cast<size_t>(at) + 4]);
        chainLeft = cipherLeft;
        chainRight = cipherRight;
    }
    // Output is first touched here, after all checks, so a failed call leaves it unchanged.
    if (decoded > 0) std::memcpy(output, work.data(), static_cast<size_t>(decoded));
    output[decoded] = 0;
    *outLength = decoded;
    return 0;
}
