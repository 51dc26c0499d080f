#pragma once

#include <cstdint>
#include <string_view>

// The Blowfish block cipher as published: 16 rounds, the P-array and S-boxes initialised
// from the hexadecimal digits of pi, and the standard key schedule (key bytes cycled over
// the P-array, most significant first, then P and S replaced by successive encryptions of
// an all-zero block). Works on one 64-bit block given as its left and right 32-bit words;
// how bytes map to the words is the caller's format.
//
// Setting a key costs 521 block encryptions (about 4 KB of state); a block then costs 16
// rounds. An object is used by one thread at a time.
class UtilBlowfish {
public:
    static constexpr int kRounds = 16;
    static constexpr size_t kMinKeyBytes = 1;
    static constexpr size_t kMaxKeyBytes = 56;

    // Expands the key; false (the object unusable) for a key of fewer than 1 or more than
    // 56 bytes.
    bool SetKey(std::string_view key);

    void Encipher(uint32_t& left, uint32_t& right) const;
    void Decipher(uint32_t& left, uint32_t& right) const;

private:
    uint32_t F(uint32_t x) const;

    uint32_t m_p[kRounds + 2] = {};
    uint32_t m_s[4][256] = {};
};
