/*
 * Runs the cipher through its accessor on real memory blocks: a round trip from a window that
 * starts inside its block, the product code as default key, and the null block that failures
 * answer.
 */
#include "framework/values/UtilValuesCipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/base/UtilSystemInfo.h"
#include "framework/values/UtilValuesCipherCodec.h"
#include "framework/values/testing/UtilValuesIOTestTables.h"
#include "platform/testing/ScopedMachineRoot.h"

namespace {

// Copies exactly the window's bytes, zeros included, so comparisons see the padding too. The block
// must have a body.
std::string Window(BaseMemoryBlock& block) {
    return std::string(reinterpret_cast<const char*>(block.GetData()), static_cast<size_t>(block.GetSize()));
}

class UtilValuesCipherTest : public ::testing::Test {
protected:
    // Declared before the tables, so it is set up before them and removed after them in each test.
    platform::ScopedMachineRoot m_root;
    UtilValuesIOTestTables m_tables;
};

TEST_F(UtilValuesCipherTest, EncodeAndDecodeWorkOnDataWindows) {
    UtilSystemInfo().SetProductCode("mw5pb");
    // A full 256-byte block whose window starts 6 bytes in: nothing behind it may be read
    // or written.
    BaseMemoryBlock source(256, 0, kHandleNewValue);
    ASSERT_EQ(source.GetCapacity(), 256);
    std::memset(source.GetTop(), 'w', 256);
    source.SetData(source.GetTop() + 6, 250);
    const std::string text = Window(source);

    UtilValuesCipher cipher;
    BaseMemoryBlock encoded = cipher.Encode(source);
    ASSERT_FALSE(encoded.IsNull());
    EXPECT_EQ(encoded.GetData(), encoded.GetTop());
    // 250 bytes are padded to 256 and give 344 characters and 5 line feeds, 349 in all.
    EXPECT_EQ(encoded.GetSize(), CipherEncodedSize(250));
    EXPECT_EQ(Window(source), text) << "the source is not changed";

    BaseMemoryBlock decoded = cipher.Decode(encoded);
    ASSERT_FALSE(decoded.IsNull());
    // 250 is 2 more than a multiple of 8, so 6 zero bytes fill the last block.
    EXPECT_EQ(Window(decoded), text + std::string(6, '\0'));
    EXPECT_EQ(decoded.GetData()[decoded.GetSize()], 0) << "a zero byte follows the window";

    UtilSystemInfo().SetProductCode("other");
    BaseMemoryBlock other = cipher.Encode(source);
    EXPECT_NE(Window(other), Window(encoded)) << "the product code is the default key";
}

TEST_F(UtilValuesCipherTest, FailuresAnswerBlocksWithoutBody) {
    UtilValuesCipher cipher;
    BaseMemoryBlock garbage(64, 0, kHandleNewValue);
    // The decoder keeps the 11 letters and skips the rest; 11 is not a multiple of 4.
    garbage.Add(BaseString("%%% not a cfg text"));
    EXPECT_TRUE(cipher.Decode(garbage).IsNull());
    BaseMemoryBlock empty(64, 0, kHandleNewValue);
    EXPECT_TRUE(cipher.Decode(empty).IsNull());

    // 3 MB of text would need more than the largest block once encoded.
    BaseMemoryBlock large(3 << 20, 0, kHandleNewValue);
    large.SetData(large.GetTop(), 3 << 20);
    std::memset(large.GetTop(), 'x', 3 << 20);
    // 3145728 bytes would become 4194304 characters and 65535 line feeds.
    EXPECT_TRUE(cipher.Encode(large).IsNull());

    UtilValuesCipher none(0, 0, kHandleNull);
    EXPECT_TRUE(none.Encode(garbage).IsNull());
    EXPECT_TRUE(none.Decode(garbage).IsNull());
}

}  // namespace
