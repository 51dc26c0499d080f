/*
 * Runs the packet codec through its handle and compares the results as plain text. Encode cases
 * start from a tree and check the complete contents of the block; decode cases start from a
 * literal packet and look up single paths in the tree. The last case feeds the encoder's output to
 * the decoder, so both directions must agree on one format.
 */
#include "framework/transport/UtilValuesIOSsp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/transport/UtilValuesIOSspImp.h"
#include "framework/transport/testing/TransportTestTables.h"
#include "framework/values/UtilValue.h"

namespace {

// Copies by length, so the text needs no terminator and bytes outside the block's window never
// enter a comparison.
std::string Text(BaseMemoryBlock& block) {
    return std::string(reinterpret_cast<const char*>(block.GetData()), static_cast<size_t>(block.GetSize()));
}

// The window covers just the given bytes, while a larger capacity leaves room behind them:
// BlockOf("head:", 256) has a window of 5 bytes in a block made for 256. With capacity 0 the text
// alone decides the size.
BaseMemoryBlock BlockOf(const std::string& bytes, int capacity = 0) {
    BaseMemoryBlock block(std::max(capacity, static_cast<int>(bytes.size())), 0, kHandleReference);
    std::memcpy(block.GetTop(), bytes.data(), bytes.size());
    block.SetData(block.GetTop(), static_cast<int>(bytes.size()));
    return block;
}

class UtilValuesIOSspTest : public ::testing::Test {
protected:
    UtilValuesIOSspTest() : m_table(1), m_entry(false, 0, 0, 0) {}

    // Members are built in this order and destroyed in reverse: the codec handle comes last
    // because making it needs the table and the registered body, and it has to go before them.
    TransportTestTables m_tables;
    UtilValuesIOSspFactory m_table;
    BaseFactoryEntry<UtilValuesIOSspImp> m_entry;
    UtilValuesIOSsp m_codec{0, 0, kHandleNewValue};
};

TEST_F(UtilValuesIOSspTest, HandleWithoutBodyAnswersFalse) {
    // Tree and block are usable here, so false can only come from the missing body.
    UtilValuesIOSsp none(0, 0, kHandleNull);
    UtilValues tree(0, 0, kHandleReference);
    BaseMemoryBlock block(256, 0, kHandleReference);
    EXPECT_FALSE(none.Encode(tree, block));
    EXPECT_FALSE(none.Decode(tree, block));
}

TEST_F(UtilValuesIOSspTest, EncodeAppendsBehindTheWindow) {
    // An empty tree still gives a complete packet: NOP takes the place of the command and unknown
    // that of the interface.
    UtilValues tree(0, 0, kHandleReference);
    BaseMemoryBlock block = BlockOf("head:", 256);
    ASSERT_TRUE(m_codec.Encode(tree, block));
    EXPECT_EQ(Text(block), "head:SSP/1.0 NOP unknown\r\n\r\n");

    // "/data" without children ends like a packet without data.
    tree.PutValue("/command", UtilValue("GET"));
    tree.PutValue("/data", UtilValue(0));
    BaseMemoryBlock second(256, 0, kHandleReference);
    ASSERT_TRUE(m_codec.Encode(tree, second));
    EXPECT_EQ(Text(second), "SSP/1.0 GET unknown\r\n\r\n");
}

TEST_F(UtilValuesIOSspTest, EncodeThatDoesNotFitFailsAndLeavesTheBlock) {
    UtilValues tree(0, 0, kHandleReference);
    // This one value of 300 characters exceeds the 256 bytes of the block. The check on "x" shows
    // that a failed Encode leaves no partial packet in the window.
    tree.PutValue("/param/text", UtilValue(std::string(300, 't').c_str()));
    BaseMemoryBlock block = BlockOf("x", 256);
    EXPECT_FALSE(m_codec.Encode(tree, block));
    EXPECT_EQ(Text(block), "x");
}

TEST_F(UtilValuesIOSspTest, DecodeStopsAfterTheHeaderAndLeavesThePayload) {
    UtilValues tree(0, 0, kHandleReference);
    // Decode adds to the tree it is given: an entry from before the call must still be there
    // afterwards.
    tree.PutValue("/kept", UtilValue("yes"));
    // The fields of the line that starts with a space land under "/data", those of the first line
    // under "/param". The payload "abc" is as long as length=3 says.
    const std::string packet = "SSP/1.0/5/6 DATA stream a=\"x y\"\r\n length=3 kind=jpeg\r\nabc\r\n\r\n";
    BaseMemoryBlock block = BlockOf(packet);
    ASSERT_TRUE(m_codec.Decode(tree, block));
    EXPECT_STREQ(tree.GetStringPtr("/kept"), "yes");
    EXPECT_STREQ(tree.GetStringPtr("/header/vertion"), "1.0");
    EXPECT_STREQ(tree.GetStringPtr("/header/session"), "5");
    EXPECT_STREQ(tree.GetStringPtr("/command"), "DATA");
    EXPECT_STREQ(tree.GetStringPtr("/interface"), "stream");
    EXPECT_STREQ(tree.GetStringPtr("/param/a"), "x y");
    EXPECT_STREQ(tree.GetStringPtr("/data/length"), "3");
    EXPECT_STREQ(tree.GetStringPtr("/data/kind"), "jpeg");
    // The block is read, not consumed.
    EXPECT_EQ(Text(block), packet);
}

TEST_F(UtilValuesIOSspTest, DecodeOfACutPacketLineKeepsWhatWasRead) {
    UtilValues tree(0, 0, kHandleReference);
    // The space after a=1 completes that parameter, but the input ends before b has a value or the
    // line an end. Nothing is rolled back, so after a false Decode the tree may hold part of a
    // packet.
    BaseMemoryBlock block = BlockOf("SSP/1.0/9 SET control.rec a=1 b=");
    EXPECT_FALSE(m_codec.Decode(tree, block));
    EXPECT_STREQ(tree.GetStringPtr("/command"), "SET");
    EXPECT_STREQ(tree.GetStringPtr("/param/a"), "1");
    // Starts as true, so the check passes only if the lookup itself reports the missing path.
    bool ok = true;
    tree.GetStringPtr("/param/b", &ok);
    EXPECT_FALSE(ok);
    // A later decode starts afresh.
    UtilValues next(0, 0, kHandleReference);
    BaseMemoryBlock whole = BlockOf("SSP/1.0 GET x\r\n\r\n");
    EXPECT_TRUE(m_codec.Decode(next, whole));
    EXPECT_STREQ(next.GetStringPtr("/interface"), "x");
}

TEST_F(UtilValuesIOSspTest, EncodedTreeDecodesBack) {
    UtilValues tree(0, 0, kHandleReference);
    tree.PutValue("/header/session", UtilValue("42"));
    tree.PutValue("/command", UtilValue("SET"));
    tree.PutValue("/interface", UtilValue("property"));
    // The space must survive the way out and back as part of one value.
    tree.PutValue("/param/name", UtilValue("two words"));
    tree.PutValue("/param/level", UtilValue(3));
    tree.PutValue("/data/length", UtilValue(0));
    BaseMemoryBlock block(2048, 0, kHandleReference);
    ASSERT_TRUE(m_codec.Encode(tree, block));
    UtilValues back(0, 0, kHandleReference);
    ASSERT_TRUE(m_codec.Decode(back, block));
    // Both sides are read as text, so the integer 3 put in for the level equals the "3" that comes
    // back.
    for (const char* path :
         {"/header/session", "/command", "/interface", "/param/name", "/param/level", "/data/length"})
        EXPECT_EQ(BaseString(back.GetStringPtr(path)).ToStdString(),
                  BaseString(tree.GetStringPtr(path)).ToStdString())
            << path;
}

}  // namespace
