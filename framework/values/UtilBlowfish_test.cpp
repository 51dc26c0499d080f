/*
 * Checks the cipher against fixed key, plain text and cipher text triples in both directions, and
 * checks the limits on the key length. The vectors are hexadecimal text, which two helpers turn
 * into key bytes and 32-bit words.
 */
#include "framework/values/UtilBlowfish.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Takes two digits per byte, so "F0E1" gives the bytes F0 and E1; a single digit left at the end
// is ignored.
std::string Bytes(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Uses the unsigned conversion because words such as FEDCBA98 exceed a signed 32-bit int.
uint32_t Word(const std::string& hex) { return static_cast<uint32_t>(std::stoul(hex, nullptr, 16)); }

// The published vectors (big-endian words), and variable key lengths of the published set.
struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
};
constexpr Vector kVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
    {"F0E1D2C3B4", "FEDCBA9876543210", "B39E44481BDB1E6E"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210", "05044B62FA52D080"},
};

TEST(UtilBlowfishTest, PublishedVectorsEncipherAndDecipher) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.key);
        UtilBlowfish cipher;
        ASSERT_TRUE(cipher.SetKey(Bytes(v.key)));
        const std::string plain = v.plain;
        const std::string expected = v.cipher;
        // The first eight digits form the left word and the other eight the right one.
        uint32_t left = Word(plain.substr(0, 8));
        uint32_t right = Word(plain.substr(8));
        cipher.Encipher(left, right);
        EXPECT_EQ(left, Word(expected.substr(0, 8)));
        EXPECT_EQ(right, Word(expected.substr(8)));
        // Works on the enciphered words in place, so the plain text must come back.
        cipher.Decipher(left, right);
        EXPECT_EQ(left, Word(plain.substr(0, 8)));
        EXPECT_EQ(right, Word(plain.substr(8)));
    }
}

TEST(UtilBlowfishTest, KeysOutsideOneTo56BytesAreRefused) {
    UtilBlowfish cipher;
    EXPECT_FALSE(cipher.SetKey(""));
    EXPECT_FALSE(cipher.SetKey(std::string(57, 'k')));
    // The same object takes a valid key after two refusals.
    EXPECT_TRUE(cipher.SetKey(std::string(56, 'k')));
}

}  // namespace
