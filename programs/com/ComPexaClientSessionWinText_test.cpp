/*
 * Checks the text helpers of the session base by direct static calls, with no thread or
 * connection. Two small wrappers turn the encoders, which write through an output argument, into
 * functions from string to string, so that a case is one comparison. The header and status line
 * tests hand over a pointer and a byte count, so the tables can hold embedded NULs and ends cut
 * short.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "programs/com/ComPexaClientSessionWin.h"

namespace {

using Session = ComPexaClientSessionWin;

std::string Base64(const std::string& text) {
    // Not empty at first: an encoder that appends, or leaves the output alone when the input is
    // empty, fails the "" case.
    std::string out = "unchanged";
    EXPECT_EQ(Session::EncodeBase64(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()), out),
              0);
    return out;
}

std::string Url(const std::string& source) {
    // An escape is three characters, so 3 source bytes write at most 9 of the 10 places and the
    // last '#' stays there to be checked.
    std::vector<char> out(source.size() * 3 + 1, '#');
    const int written = Session::EncodeUrl(out.data(), source.data(), static_cast<int>(source.size()));
    EXPECT_EQ(out[static_cast<size_t>(written)], '#');  // nothing written past the count
    return std::string(out.data(), static_cast<size_t>(written));
}

TEST(ComPexaClientSessionWinTextTest, Base64FollowsTheStandardAlphabetWithEachPadding) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"admin:tb-m6", "YWRtaW46dGItbTY="},
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"\xfb\xff\xbf", "+/+/"},
    };
    for (const auto& c : cases) EXPECT_EQ(Base64(c.in), c.out) << c.in;
    // Credentials of any length: no fixed area cuts them.
    std::string expected;
    // The 300 bytes are 100 groups of "aaa", each encoded as "YWFh": 400 characters and no
    // padding.
    for (int i = 0; i < 100; ++i) expected += "YWFh";
    EXPECT_EQ(Base64(std::string(300, 'a')), expected);
}

TEST(ComPexaClientSessionWinTextTest, UrlEscapingEscapesValuesAndEveryControlByte) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"a=b c&d=x/y=z", "a=b c&d=x%2Fy%3Dz"},  // 13 bytes give 17
        {"a=&b=", "a=&b="},
        {"param?x=a=b", "param?x=a%3Db"},
        {"k=\x80\xff\xc8", "k=%80%FF%C8"},
        {"k=*-._ Az09", "k=*-._ Az09"},
        {"k=v\r\nHost: evil", "k=v%0D%0AHost%3A evil"},
        {"na\rme\n=v", "na%0Dme%0A=v"},  // outside a value too
        {"k=a\tb\x7f", "k=a%09b%7F"},
        {"path/to?x", "path/to?x"},
    };
    for (const auto& c : cases) EXPECT_EQ(Url(c.in), c.out) << c.in;
    // Two of the 13 bytes are escaped and each adds two characters: 13 + 4.
    EXPECT_EQ(Url("a=b c&d=x/y=z").size(), 17u);
}

// A start without an end gives -1, no start gives 0. Bytes before "HTTP" are not counted: the
// second case holds 27 bytes and gives 25.
TEST(ComPexaClientSessionWinTextTest, HeaderLengthRunsFromHttpToTheEmptyLineWithinTheBytesGiven) {
    const struct {
        std::string text;
        int length;
        int expected;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\nbody", -1, 19},
        {"xxHTTP/1.1 200 OK\r\nA: b\r\n\r\n", -1, 25},
        {"HTTP/1.1 200 OK\r\nA: b\r\n", -1, -1},
        {"no status here", -1, 0},
        {"HTTP/1.1 200 OK\r\n\r\n", 18, -1},  // the end lies beyond the bytes given
        {std::string("HT\0TP/1.1 200 OK\r\n\r\n", 20), -1, 0},
    };
    for (const auto& c : cases) {
        // Taken from size(), so that the row with the NUL passes all its 20 bytes.
        const int length = c.length < 0 ? static_cast<int>(c.text.size()) : c.length;
        EXPECT_EQ(Session::GetHeaderLength(c.text.data(), length), c.expected) << c.text;
    }
}

TEST(ComPexaClientSessionWinTextTest, AStatusLineEntersMessagesCleaned) {
    const struct {
        std::string bytes, line;
    } cases[] = {
        {"HTTP/1.1 401 Unauthorized\r\nA: b\r\n\r\n", "HTTP/1.1 401 Unauthorized"},
        {"HTTP/1.1 500 \"x\"\xff\x01\x7f\tend\r\n", "HTTP/1.1 500 ?x????" "?end"},
        {"HTTP/1.1 500 a\rb\r\n", "HTTP/1.1 500 a?b"},
        {"HTTP/1.1 " + std::string(200, 'z') + "\r\n", "HTTP/1.1 " + std::string(90, 'z')},
    };
    // A replaced byte becomes one '?', so positions are kept; the long line is cut at 99
    // characters, 9 and then 90.
    for (const auto& c : cases) {
        EXPECT_EQ(Session::CleanLine(reinterpret_cast<const uint8_t*>(c.bytes.data()), static_cast<int>(c.bytes.size())),
                  c.line);
    }
}

}  // namespace
