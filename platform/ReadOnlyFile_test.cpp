/*
 * Exercises opening, positioned reads and refusals on a small file below a machine root made for
 * the test. The cases reach the file by Windows paths, while the set-up and the appending writer
 * use its host path.
 */
#include "platform/ReadOnlyFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/LastError.h"
#include "platform/testing/ScopedMachineRoot.h"

namespace {

namespace fs = std::filesystem;
using platform::ReadOnlyFile;

class ReadOnlyFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_root.Path() / "drive_c/Data");
        // The temporary stream is destroyed at the end of the statement, which flushes the ten
        // bytes to the file before a test opens it.
        std::ofstream(m_root.Path() / "drive_c/Data/a.bin", std::ios::binary) << "0123456789";
    }

    platform::ScopedMachineRoot m_root;
};

TEST_F(ReadOnlyFileTest, ReadsAtOffsetsAndStopsAtTheEnd) {
    ReadOnlyFile file;
    EXPECT_TRUE(ReadOnlyFile::Exists("c:\\DATA\\A.BIN"));
    ASSERT_TRUE(file.Open("c:\\DATA\\A.BIN"));  // found regardless of case, as on Windows
    EXPECT_EQ(file.Length(), 10);
    struct Case {
        uint64_t offset;
        size_t count;
        std::string bytes;
    };
    // The cases read inside the file, up to its end, across it, at it and far past it. Counts must
    // stay within the 8 bytes of the buffer.
    for (const Case& c : {Case{0, 4, "0123"}, Case{6, 4, "6789"}, Case{8, 4, "89"}, Case{10, 1, ""},
                          Case{1000, 3, ""}}) {
        char buffer[8] = {};
        const int64_t n = file.ReadAt(c.offset, buffer, c.count);
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(n < 0 ? 0 : n)), c.bytes) << c.offset;
    }
}

TEST_F(ReadOnlyFileTest, SeesWhatAnotherWriterAppendsMeanwhile) {
    ReadOnlyFile file;
    ASSERT_TRUE(file.Open("C:\\Data\\a.bin"));
    // Written through a second descriptor while the first stays open; Length asks the system again
    // and so sees 10 + 2 bytes.
    std::ofstream(m_root.Path() / "drive_c/Data/a.bin", std::ios::binary | std::ios::app) << "ab";
    EXPECT_EQ(file.Length(), 12);
    char buffer[2] = {};
    ASSERT_EQ(file.ReadAt(10, buffer, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), "ab");
}

TEST_F(ReadOnlyFileTest, RefusesWhatIsNoRegularFile) {
    ReadOnlyFile file;
    // A missing name, a directory, and a path that goes on below a regular file.
    for (const char* path : {"C:\\Data\\missing.bin", "C:\\Data", "C:\\Data\\a.bin\\x"}) {
        EXPECT_FALSE(file.Open(path)) << path;
        EXPECT_NE(platform::GetLastError(), 0) << path;  // the cause a caller reports
        EXPECT_FALSE(ReadOnlyFile::Exists(path)) << path;
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(file.Length(), -1);
        char byte = 0;
        EXPECT_EQ(file.ReadAt(0, &byte, 1), -1);
    }
}

}  // namespace
