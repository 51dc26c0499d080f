/*
 * Exercises the gathered write against real files: blocks are filled byte by byte, added to the
 * list and written out in pieces, and the file is read back after Close and compared with the
 * source strings. Between writes the size and count left in the list are checked too, so a mistake
 * in the bookkeeping shows even when the bytes are right.
 */
#include "programs/rec/MemoryBlockAllay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "programs/rec/testing/RecDataTestTables.h"

namespace {

namespace fs = std::filesystem;

BaseMemoryBlock Block(const std::string& bytes) {
    BaseMemoryBlock block(static_cast<int>(bytes.size()), 0, kHandleReference);
    block.SetData(nullptr, 0);
    for (const char c : bytes) block.AddChar(static_cast<uint8_t>(c));
    return block;
}

std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Pieces cut at block edges and inside blocks: the file holds the blocks' bytes in list order,
// each byte once.
TEST(MemoryBlockAllayTest, PiecesWrittenFromTheBlocksHoldEveryByteOnceInOrder) {
    RecDataTestTables tables;
    const std::string bytes[] = {std::string(3000, 'a'), std::string(5000, 'b'), std::string(2000, 'c')};
    MemoryBlockAllay list;
    {
        // These handles end with the inner scope, so the later writes reach the bytes through the
        // references the list took in Add.
        BaseMemoryBlock blocks[] = {Block(bytes[0]), Block(bytes[1]), Block(bytes[2])};
        for (BaseMemoryBlock& block : blocks) list.Add(block);
    }
    const fs::path path = tables.Root() / "data.bin";
    platform::WriteOnlyFile file;
    ASSERT_TRUE(file.Create(path.string()));
    EXPECT_EQ(list.WriteTo(file, 0), -4);
    // The list starts with 10000 bytes in 3 blocks. After 3000 bytes the first block is gone; the
    // 6000 of the third step are 5000 from the second block and 1000 from the third, which stays
    // with 1000.
    const struct {
        int n;
        int written;
        int64_t left;
        int count;
    } steps[] = {
        {1000, 1000, 9000, 3},  // inside the first block
        {2000, 2000, 7000, 2},  // to its end exactly
        {6000, 6000, 1000, 1},  // the second whole, then into the third
        {4000, 1000, 0, 0},     // more than is left
    };
    for (const auto& step : steps) {
        EXPECT_EQ(list.WriteTo(file, step.n), step.written) << step.n;
        EXPECT_EQ(list.GetTotalSize(), step.left) << step.n;
        EXPECT_EQ(list.GetCount(), step.count) << step.n;
    }
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(Contents(path), bytes[0] + bytes[1] + bytes[2]);
}

TEST(MemoryBlockAllayTest, AFailedWriteLeavesTheListAsItWas) {
    RecDataTestTables tables;
    MemoryBlockAllay list;
    {
        BaseMemoryBlock block = Block(std::string(5000, 'f'));
        list.Add(block);
    }
    platform::WriteOnlyFile full;
    // On Linux this device opens normally and fails each write for want of space, so Create
    // succeeds and only WriteTo fails.
    ASSERT_TRUE(full.Create("/dev/full"));
    EXPECT_EQ(list.WriteTo(full, 3000), -1);
    EXPECT_EQ(list.GetTotalSize(), 5000);
    const fs::path path = tables.Root() / "data.bin";
    platform::WriteOnlyFile file;
    ASSERT_TRUE(file.Create(path.string()));
    EXPECT_EQ(list.WriteTo(file, 5000), 5000);
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(Contents(path), std::string(5000, 'f'));
}

}  // namespace
