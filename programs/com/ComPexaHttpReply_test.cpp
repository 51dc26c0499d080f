/*
 * Checks the reply buffer from both sides: the static readings on literal texts, and Put with Text
 * on a real block. The status table fixes the limits between the four statuses for a 16384-byte
 * buffer, and the buffer test drives one reply through append, restart and replacement, where each
 * step builds on what the one before left.
 */
#include "programs/com/ComPexaHttpReply.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "framework/values/testing/TarqMessageTestTables.h"

namespace {

using Status = ComPexaHttpReply::Status;

// The complete cases count 42 bytes: 17 for the status line with its line end, 17 for
// "Content-Length: 4", 4 for the empty line's "\r\n\r\n" and 4 for the body. The second case has a
// next reply behind it, which the length must leave out. The pair 16341 and 16342 has a 42-byte
// header and sits on either side of 16384 - 1 - 42.
TEST(ComPexaHttpReplyTest, AReplyIsCompleteByItsLengthReadAs64BitsBoundedBy32BitsAndByTheBuffer) {
    const struct {
        std::string text;
        Status status;
        size_t length;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody", Status::kComplete, 42},
        {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbodyHTTP/1.1", Status::kComplete, 42},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nbody", Status::kIncomplete, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n", Status::kIncomplete, 0},
        {"HTTP/1.1 200 OK\r\n\r\nbody", Status::kNoBody, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", Status::kNoBody, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: -4\r\n\r\nbody", Status::kNoBody, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\nbody", Status::kNoBody, 0},
        // Values that overflow a 32-bit length are none: never a short body.
        {"HTTP/1.1 200 OK\r\nContent-Length: 2147483647\r\n\r\nbody", Status::kTooLong, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\nbody", Status::kNoBody, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 4294967300\r\n\r\nbody", Status::kNoBody, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nbody", Status::kNoBody, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 16341\r\n\r\nbody", Status::kIncomplete, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 16342\r\n\r\nbody", Status::kTooLong, 0},
    };
    for (const auto& c : cases) {
        // Set anew for each case, so the 0 expected of an unfinished or refused reply shows that
        // Check left it untouched.
        size_t length = 0;
        EXPECT_EQ(ComPexaHttpReply::Check(c.text, 16384, &length), c.status) << c.text;
        EXPECT_EQ(length, c.length) << c.text;
    }
}

TEST(ComPexaHttpReplyTest, NumbersAndParameterValues) {
    EXPECT_EQ(ComPexaHttpReply::NumberOf("  +42x"), 42);
    EXPECT_EQ(ComPexaHttpReply::NumberOf("\t-7"), -7);
    EXPECT_EQ(ComPexaHttpReply::NumberOf("abc"), 0);
    // Twenty digits pass the int64 maximum, so the result is held there and does not wrap to a
    // small or negative number.
    EXPECT_EQ(ComPexaHttpReply::NumberOf("99999999999999999999"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(ComPexaHttpReply::GetParamValue("a=1&system.model=KQ-R7&x", "system.model=", "&"), "KQ-R7");
    // No "&" follows, so the value runs to the end of the text.
    EXPECT_EQ(ComPexaHttpReply::GetParamValue("system.model=KQ-R7(E)", "system.model=", "&"), "KQ-R7(E)");
    EXPECT_EQ(ComPexaHttpReply::GetParamValue("none", "system.model=", "&"), "");
}

TEST(ComPexaHttpReplyTest, APieceThatDoesNotFitRestartsTheBufferAndTheTextStaysTerminated) {
    // Declared before the reply, so it is built first and destroyed last.
    TarqMessageTestTables tables;
    ComPexaHttpReply reply(10000);
    ASSERT_EQ(reply.Capacity(), 16384);
    const std::string piece(10000, 'a');
    ASSERT_TRUE(reply.Put(reinterpret_cast<const uint8_t*>(piece.data()), 10000, false));
    ASSERT_TRUE(reply.Put(reinterpret_cast<const uint8_t*>("bc"), 2, true));
    EXPECT_EQ(reply.Text().size(), 10002u);
    EXPECT_EQ(reply.Text().back(), 'c');
    // Reads one byte behind the view, which is within the block: the terminator that Put reserves
    // room for.
    EXPECT_EQ(reply.Text().data()[10002], '\0');
    ASSERT_TRUE(reply.Put(reinterpret_cast<const uint8_t*>(piece.data()), 10000, true));  // 20002 > 16384
    // Exactly the new piece: the 10002 bytes held before were dropped, not cut or joined.
    EXPECT_EQ(reply.Text().size(), 10000u);
    // Without append the three bytes replace the text although they would fit behind it, and
    // nothing of the longer text shows after them.
    ASSERT_TRUE(reply.Put(reinterpret_cast<const uint8_t*>("xyz"), 3, false));
    EXPECT_EQ(reply.Text(), "xyz");
}

}  // namespace
