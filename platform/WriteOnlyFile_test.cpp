/*
 * Tests WriteOnlyFile's gathered writes against real files: one long list read back and compared
 * byte for byte, and one write that the device refuses. Regular files go into a temporary machine
 * root, which is removed when the test ends.
 */
#include "platform/WriteOnlyFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/testing/ScopedMachineRoot.h"

namespace {

namespace fs = std::filesystem;
using platform::FileBuffer;
using platform::WriteOnlyFile;

std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WriteOnlyFileTest, AGatheredWriteAppendsEveryBufferInOrderAlsoPastOneCallsLimit) {
    platform::ScopedMachineRoot root;
    // 2500 buffers (more than two calls take), empty ones among them, of sizes that differ.
    std::vector<std::string> pieces;
    std::string expected = "head;";
    for (int i = 0; i < 2500; ++i) {
        const std::string padding(static_cast<size_t>(i % 13), 'x');
        // For example, 3 and 10 give empty pieces and 4 gives "4xxxx;". Of the 2500 pieces 357 are
        // empty, which leaves 2143 to write, still more than two calls of 1024.
        pieces.push_back(i % 7 == 3 ? "" : std::to_string(i) + padding + ";");
        expected += pieces.back();
    }
    std::vector<FileBuffer> buffers;
    // The buffers point into the strings of pieces, so pieces must not change from here until the
    // write is done.
    for (const std::string& piece : pieces) buffers.push_back(FileBuffer{piece.data(), piece.size()});
    const fs::path path = root.Path() / "gathered.bin";
    WriteOnlyFile file;
    EXPECT_FALSE(file.WriteGather(buffers));  // no file yet
    ASSERT_TRUE(file.Create(path.string()));
    ASSERT_TRUE(file.Write("head;", 5));
    ASSERT_TRUE(file.WriteGather(buffers));
    // An empty list succeeds and adds nothing.
    ASSERT_TRUE(file.WriteGather({}));
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(Contents(path), expected);
}

TEST(WriteOnlyFileTest, AGatheredWriteToAFullDiskFails) {
    WriteOnlyFile file;
    // Linux lets this device be opened for writing but fails each write with ENOSPC, so the error
    // shows up in WriteGather, not in Create.
    ASSERT_TRUE(file.Create("/dev/full"));
    const std::string bytes(4096, 'f');
    const FileBuffer buffers[] = {{bytes.data(), bytes.size()}, {bytes.data(), bytes.size()}};
    EXPECT_FALSE(file.WriteGather(buffers));
}

}  // namespace
