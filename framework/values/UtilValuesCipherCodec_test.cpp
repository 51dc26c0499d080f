/*
 * Exercises the coder through its public functions: sizes, places of padding and line feeds, round
 * trips, refused arguments, and agreement with a second implementation. Most tests go through the
 * helpers Encode and Decode, which also check the zero byte behind an encoded text and that a
 * failed decoding leaves its output alone. The tests share just the key and vector constants, so
 * they can run in any order.
 */
#include "framework/values/UtilValuesCipherCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/values/testing/CfgReference.h"

namespace {

constexpr const char* kKey = "mw5pb";
constexpr const char* kIv = "qortamel";

const uint8_t* Data(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// The ".cfg" text of the plain text; empty (and a test failure) when encoding fails.
std::string Encode(const std::string& plain, std::string_view key = kKey, std::string_view iv = kIv) {
    // One byte more than the encoded size is the smallest capacity that CipherEncode accepts, so
    // an overrun would leave the allocation. For 9 plain bytes this is 24 + 1 = 25.
    std::vector<uint8_t> out(static_cast<size_t>(CipherEncodedSize(static_cast<int>(plain.size()))) + 1);
    int length = -1;
    EXPECT_EQ(CipherEncode(Data(plain), static_cast<int>(plain.size()), out.data(),
                           static_cast<int>(out.size()), &length, key, iv),
              0);
    // A length still at -1 after a failure must not be used as an index, so the check then falls
    // back to the first byte.
    EXPECT_EQ(out[static_cast<size_t>(length < 0 ? 0 : length)], 0);
    return std::string(out.begin(), out.begin() + (length < 0 ? 0 : length));
}

// 0 and the decoded text (padding included), or -1.
int Decode(const std::string& text, std::string& plain, std::string_view key = kKey) {
    // Base64 shrinks when decoded, so the text's own length plus one has room for the bytes and
    // the zero, even for an empty text. The 0xEE fill makes a write during a failed call visible
    // to the loop below.
    std::vector<uint8_t> out(text.size() + 1, 0xEE);
    int length = -1;
    const int result = CipherDecode(Data(text), static_cast<int>(text.size()), out.data(),
                                    static_cast<int>(out.size()), &length, key, kIv);
    if (result == 0) plain.assign(out.begin(), out.begin() + length);
    for (size_t i = 0; result != 0 && i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xEE) << "output touched at " << i;
    return result;
}

std::string Padded(std::string text) {
    // The outer remainder keeps a full block from growing: 16 bytes give (8 - 0) % 8 = 0 zeros,
    // 100 bytes give 8 - 4 = 4.
    text.append((8 - text.size() % 8) % 8, '\0');
    return text;
}

TEST(UtilValuesCipherCodecTest, SizesFollowPaddingBase64AndLineFeeds) {
    struct Case {
        int plain;
        int encoded;
    };
    // 48 bytes give exactly 64 characters (no line feed), 49 give 76 plus one line feed.
    for (Case c : {Case{0, 0}, {1, 12}, {8, 12}, {9, 24}, {24, 32}, {48, 64}, {49, 77}, {96, 129}}) {
        // 49 bytes are padded to 56, which take 19 groups or 76 characters, plus one line feed. 96
        // bytes give 128 characters but one line feed, because the second full line ends the text.
        EXPECT_EQ(CipherEncodedSize(c.plain), c.encoded) << c.plain;
        EXPECT_EQ(Encode(std::string(static_cast<size_t>(c.plain), 'x')).size(),
                  static_cast<size_t>(c.encoded));
    }
    EXPECT_EQ(CipherEncodedSize(-1), -1);
    // 2000000000 bytes fit an int, but their Base64 form of 2666666668 characters does not.
    EXPECT_EQ(CipherEncodedSize(2000000000), -1);
}

TEST(UtilValuesCipherCodecTest, Base64PaddingAndLineFeedsAreWhereTheFormatPutsThem) {
    // 8 bytes are two groups of 3 and 2 bytes over, hence one "=". 9 bytes are padded to 16, five
    // groups and 1 byte over, hence two. 24 bytes divide evenly into groups and need none.
    const std::string eight = Encode("12345678");
    EXPECT_EQ(eight.size(), 12u);
    EXPECT_NE(eight[10], '=');
    EXPECT_EQ(eight[11], '=');
    const std::string nine = Encode("123456789");
    EXPECT_EQ(nine.size(), 24u);
    EXPECT_EQ(nine.substr(22), "==");
    const std::string twentyFour = Encode(std::string(24, 'a'));
    EXPECT_EQ(twentyFour.find('='), std::string::npos);
    // 100 bytes are padded to 104 and give 140 characters. The first line feed is at 64, the next
    // 64 characters fill 65 to 128, and the second is at 129.
    const std::string longer = Encode(std::string(100, 'a'));
    ASSERT_GT(longer.size(), 129u);
    EXPECT_EQ(longer[64], '\n');
    EXPECT_EQ(longer[129], '\n');
    EXPECT_NE(longer.back(), '\n');
    EXPECT_EQ(std::count(longer.begin(), longer.end(), '\n'), 2);
}

TEST(UtilValuesCipherCodecTest, RoundTripGivesTheTextWithItsZeroPadding) {
    // Lengths 0 to 40 meet each remainder modulo 8 several times, with up to five blocks chained.
    // The bytes run from 0x81 to 0xA8: none is zero, which would cut the text, and all have the
    // high bit set, which would expose a sign extension.
    for (size_t n = 0; n <= 40; ++n) {
        std::string text;
        for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char>(0x81 + i % 100));
        std::string plain;
        const std::string encoded = Encode(text);
        ASSERT_EQ(Decode(encoded, plain), 0) << n;
        EXPECT_EQ(plain, Padded(text)) << n;
        EXPECT_EQ(Encode(text), encoded) << "same text, same file";
    }
}

TEST(UtilValuesCipherCodecTest, EncodingStopsAtTheWindowsEndAndAtTheFirstZero) {
    // The text fills its allocation exactly: reading one byte further is an ASan error.
    const std::string text = "<?xml version=\"1.0\"?>\r\n<values/>\r\n";
    std::vector<uint8_t> exact(text.begin(), text.end());
    std::vector<uint8_t> out(static_cast<size_t>(CipherEncodedSize(static_cast<int>(exact.size()))) + 1);
    int length = 0;
    ASSERT_EQ(CipherEncode(exact.data(), static_cast<int>(exact.size()), out.data(),
                           static_cast<int>(out.size()), &length, kKey, kIv),
              0);
    // Encode reads from a std::string, which has a zero byte behind its text. Equal results show
    // that the encoder does not depend on that byte.
    EXPECT_EQ(std::string(out.begin(), out.begin() + length), Encode(text));
    // The explicit length 7 keeps the zero and "def" in the string; without it the constructor
    // would stop at the zero and both sides would be the same input.
    EXPECT_EQ(Encode(std::string("abc\0def", 7)), Encode("abc"));
}

TEST(UtilValuesCipherCodecTest, CapacityKeyAndVectorLengthsAreChecked) {
    const std::string text(16, 'q');
    std::vector<uint8_t> out(64);
    int length = 0;
    // 16 bytes encode to 24 characters, so a capacity of 24 is refused and 25 is accepted.
    const int size = CipherEncodedSize(16);
    EXPECT_EQ(CipherEncode(Data(text), 16, out.data(), size, &length, kKey, kIv), -1)
        << "no room for the zero";
    EXPECT_EQ(CipherEncode(Data(text), 16, out.data(), size + 1, &length, kKey, kIv), 0);
    EXPECT_EQ(CipherEncode(Data(text), 16, out.data(), 64, &length, "", kIv), -1);
    // 57 bytes is one above the longest key, as the empty key before it is one below the shortest.
    EXPECT_EQ(CipherEncode(Data(text), 16, out.data(), 64, &length, std::string(57, 'k'), kIv), -1);
    EXPECT_EQ(CipherEncode(Data(text), 16, out.data(), 64, &length, kKey, "qortame"), -1);
    std::string plain;
    const std::string encoded = Encode(text);
    EXPECT_EQ(Decode(encoded, plain, ""), -1);
    std::vector<uint8_t> small(16);
    EXPECT_EQ(
        CipherDecode(Data(encoded), static_cast<int>(encoded.size()), small.data(), 16, &length, kKey, kIv),
        -1)
        << "16 decoded bytes need room for the zero behind them";
}

TEST(UtilValuesCipherCodecTest, DecodingSkipsLineEndsAndRefusesMalformedTexts) {
    const std::string text(100, 'z');
    std::string encoded = Encode(text);
    std::string crlf;
    // Turns each line feed into CR LF. Neither byte is in the Base64 alphabet, so the decoder has
    // to see the same characters as before.
    for (char c : encoded) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string plain;
    ASSERT_EQ(Decode(crlf + "\r\n", plain), 0);
    EXPECT_EQ(plain, Padded(text));

    // The 140 characters end in one "=", and dropping it leaves 139, which is 3 more than a
    // multiple of 4.
    EXPECT_EQ(Decode(encoded.substr(0, encoded.size() - 1), plain), -1)
        << "filtered length not a multiple of 4";
    EXPECT_EQ(Decode("QUJDREU=", plain), -1) << "5 bytes: not a multiple of 8";
    EXPECT_EQ(Decode("", plain), 0) << "nothing deciphers to nothing";
    EXPECT_EQ(plain, "");
}

TEST(UtilValuesCipherCodecTest, DecodeB64jCountsTheBytesThatEachGroupGives) {
    uint8_t out[16] = {};
    int length = 0;
    const std::string text = "QQ==QUI=QUJD";  // "A", "AB", "ABC"
    // The three groups count 1, 2 and 3 bytes. The counted bytes must stand side by side in the
    // output, without gaps for the "=" characters.
    ASSERT_EQ(decodeB64j(out, 16, &length, Data(text), static_cast<int>(text.size())), 0);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), std::string("AAB") + "ABC");
    // Room is asked for 3 bytes per group, 9 here, although just 6 are counted at the end.
    EXPECT_EQ(decodeB64j(out, 8, &length, Data(text), static_cast<int>(text.size())), -1) << "needs 9 bytes";
    // Seven characters, of which "*", the blank and the tab are skipped. The multiple-of-4 rule
    // applies to the four that are kept.
    const std::string noisy = "Q*U J\tD";
    ASSERT_EQ(decodeB64j(out, 16, &length, Data(noisy), static_cast<int>(noisy.size())), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "ABC");
}

TEST(UtilValuesCipherCodecTest, AgreesWithAnIndependentImplementation) {
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<values>\r\n\t<a value=\"\x93\xFA\x96\x7B\"/>\r\n";
    // Makes sure that the comparison covers the zero padding too; a length divisible by 8 would
    // leave it untested.
    ASSERT_NE(text.size() % 8, 0u);
    EXPECT_EQ(CfgReference("encode", text, kKey, kIv), Encode(text));
    EXPECT_EQ(CfgReference("decode", Encode(text), kKey, kIv), Padded(text));
}

}  // namespace
