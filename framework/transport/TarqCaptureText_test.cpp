/*
 * Compares the capture text of sample packet heads with the exact expected output, covering
 * quoted, bare and unclosed values, and checks the length limit separately.
 */
#include "framework/transport/TarqCaptureText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TarqCaptureTextTest, SecretsAreMaskedAndTheFirstTwoLineEndsMarked) {
    // The zero-byte case gives its length, 7, because a string built from the literal alone would
    // stop at abc. The word passed stays readable because no equals sign follows it.
    const struct {
        std::string head;
        std::string text;
    } cases[] = {
        {"SSP/1.0/5 GET a.b x=1\r\n\r\n", "SSP/1.0/5 GET a.b x=1$#$#"},
        {"SSP/1.0 LOGIN u.a user=\"bob\" password=\"se cret\"\r\n\r\n", "SSP/1.0 LOGIN u.a user=\"bob\" password=\"***\"$#$#"},
        {"SSP/1.0 SET p.q adminPASSword=abc/def n=2\r\n\r\n", "SSP/1.0 SET p.q adminPASSword=*** n=2$#$#"},
        {"SSP/1.0 SET p.q /param/passwd=9 passed\r\n length=3\r\n", "SSP/1.0 SET p.q /param/passwd=*** passed$# length=3$#"},
        {"SSP/1.0 SET p.q pass=\"open", "SSP/1.0 SET p.q pass=\"***"},
        {"SSP/1.0 SET p.q PWD=1 apiKey=\"k k\" Authorization=b clientSecret=s keep=2\r\n\r\n",
         "SSP/1.0 SET p.q PWD=*** apiKey=\"***\" Authorization=*** clientSecret=*** keep=2$#$#"},
        {"\r\nA\r\nB\r\nC", "\r\nA$#B$#C"},  // a line end at position 0 is not marked
        {std::string("abc\0def", 7), "abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(TarqCaptureText(c.head), c.text) << c.head;
}

TEST(TarqCaptureTextTest, TheTextIsCutTo2047Bytes) {
    // The letters hold no parameter, so masking leaves them alone and only the cut shortens them.
    EXPECT_EQ(TarqCaptureText(std::string(5000, 'a')).size(), 2047u);
}

}  // namespace
