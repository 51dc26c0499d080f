/*
 * Runs File against real files below a temporary machine root, where C:\Data stands for
 * drive_c/Data. The fixture writes and reads those files with standard streams, so File's results
 * are checked independently of File itself. The tests cover reading, writing, descriptor flags,
 * the step named by each failure, and moves.
 */
#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/testing/ScopedMachineRoot.h"

namespace {

namespace fs = std::filesystem;
using platform::File;
using platform::FileError;

// Each test gets its own root and a fresh ten-byte a.bin.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_root.Path() / "drive_c/Data");
        Put("drive_c/Data/a.bin", "0123456789");
    }

    // Replaces the whole content; the temporary stream closes at the end of the statement, so the
    // bytes are in the file on return.
    void Put(const char* relative, const std::string& bytes) {
        std::ofstream(m_root.Path() / relative, std::ios::binary) << bytes;
    }

    std::string Contents(const char* relative) const {
        std::ifstream in(m_root.Path() / relative, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The step of the FileError that the call raises; "" when it raises none.
    template <class Call>
    static std::string StepRaised(Call call) {
        // An exception of another type isn't caught here and fails the test.
        try {
            call();
        } catch (const FileError& error) {
            return error.Step();
        }
        return "";
    }

    platform::ScopedMachineRoot m_root;
};

TEST_F(FileTest, ReadingFindsThePathIgnoringCaseAndStopsAtTheEnd) {
    File file("c:\\DATA\\A.BIN", File::Mode::kRead);
    EXPECT_EQ(file.Length(), 10);
    char buffer[16] = {};
    EXPECT_EQ(file.Read(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    // Asks for 16 bytes with 6 left: a short read at the end is no error, and the next read gives
    // 0.
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 6u);
    EXPECT_EQ(std::string(buffer, 6), "456789");
    EXPECT_EQ(file.Read(buffer, 1), 0u);

    // Whole, or nothing when it is larger than the limit.
    std::string all = "kept";
    // The length of 10 is over the limit of 9, so the string keeps its old value; a limit of
    // exactly 10 is accepted.
    EXPECT_FALSE(File("C:\\Data\\a.bin", File::Mode::kRead).ReadAll(all, 9));
    EXPECT_EQ(all, "kept");
    EXPECT_TRUE(File("C:\\Data\\a.bin", File::Mode::kRead).ReadAll(all, 10));
    EXPECT_EQ(all, "0123456789");
}

TEST_F(FileTest, WritingStartsEmptyAndAppendingKeepsWhatIsThere) {
    struct Case {
        File::Mode mode;
        std::string expected;
    };
    for (const Case& c : {Case{File::Mode::kWrite, "xy"}, Case{File::Mode::kAppend, "0123456789xy"}}) {
        // Restores the ten bytes, which the case before has changed.
        Put("drive_c/Data/a.bin", "0123456789");
        File file("C:\\Data\\a.bin", c.mode);
        file.Write("x", 1);
        file.Write(std::string_view("y"));
        file.Flush();
        // Read through a second stream while the file is still open, so the bytes must have got
        // there by Flush and not by Close.
        EXPECT_EQ(Contents("drive_c/Data/a.bin"), c.expected);
        file.Close();
        EXPECT_FALSE(file.IsOpen());
    }
    // Writing creates the file at the path as written: no case fallback there.
    File("C:\\Data\\New.bin", File::Mode::kWrite).Write("n", 1);
    // The temporary File was destroyed at the end of its statement, which flushed the byte.
    EXPECT_EQ(Contents("drive_c/Data/New.bin"), "n");
}

TEST_F(FileTest, TheDescriptorIsNotInheritedByChildProcesses) {
    for (File::Mode mode : {File::Mode::kRead, File::Mode::kWrite, File::Mode::kAppend}) {
        File file("C:\\Data\\a.bin", mode);
        int found = 0;
        // Each entry is a link from a descriptor number to what it has open, so the descriptor is
        // found without File giving it out.
        for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            // A link that can't be read gives an empty path, which doesn't match and is passed
            // over.
            if (fs::read_symlink(entry.path(), error) != m_root.Path() / "drive_c/Data/a.bin") continue;
            const int fd = std::stoi(entry.path().filename().string());
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
            ++found;
        }
        // Without this count the test would pass even if no descriptor matched.
        EXPECT_EQ(found, 1) << static_cast<int>(mode);
    }
}

TEST_F(FileTest, FailuresRaiseTheStepThatFailed) {
    fs::create_directories(m_root.Path() / "drive_c/Data/folder");
    // No writer ever opens this pipe, so a blocking open for reading would hang the test.
    ASSERT_EQ(mkfifo((m_root.Path() / "drive_c/Data/pipe").c_str(), 0600), 0);
    struct Case {
        const char* path;
        File::Mode mode;
    };
    // A pipe is refused without blocking the open; a folder is no file.
    for (const Case& c : {Case{"C:\\Data\\missing.bin", File::Mode::kRead}, Case{"C:\\Data\\folder", File::Mode::kRead},
                          Case{"C:\\Data\\pipe", File::Mode::kRead}, Case{"C:\\Data\\a.bin\\x", File::Mode::kRead},
                          Case{"C:\\No such folder\\x.bin", File::Mode::kWrite},
                          Case{"C:\\Data\\folder", File::Mode::kAppend}}) {
        File file;
        // Reading, writing and appending all report "open", whether the path is missing, runs
        // through a file, lacks its parent folder or names something that isn't a regular file.
        EXPECT_EQ(StepRaised([&] { file.Open(c.path, c.mode); }), "open") << c.path;
        EXPECT_FALSE(file.IsOpen());
    }
    File closed;
    char byte = 0;
    EXPECT_EQ(StepRaised([&] { closed.Read(&byte, 1); }), "read");
    EXPECT_EQ(StepRaised([&] { closed.Write(&byte, 1); }), "write");
    EXPECT_EQ(StepRaised([&] { closed.Length(); }), "size");
    // Close without a file does nothing, unlike the other calls.
    EXPECT_EQ(StepRaised([&] { closed.Close(); }), "");

    // A full disk shows at the flush, and the host path is named in the error.
    File full("/dev/full", File::Mode::kWrite);
    // One byte fits in the stream's buffer, so this succeeds and the device isn't written to until
    // Flush.
    full.Write("x", 1);
    try {
        full.Flush();
        ADD_FAILURE() << "no error";
    } catch (const FileError& error) {
        EXPECT_STREQ(error.Step(), "flush");
        EXPECT_NE(std::string(error.what()).find("/dev/full"), std::string::npos);
    }
    File reading("C:\\Data\\a.bin", File::Mode::kRead);
    // The stream was opened for reading, so fwrite writes nothing and the short count raises the
    // error.
    EXPECT_EQ(StepRaised([&] { reading.Write("x", 1); }), "write");
}

TEST_F(FileTest, MovingHandsTheOpenFileOver) {
    File first("C:\\Data\\a.bin", File::Mode::kRead);
    File second = std::move(first);
    EXPECT_FALSE(first.IsOpen());
    ASSERT_TRUE(second.IsOpen());
    char buffer[2] = {};
    EXPECT_EQ(second.Read(buffer, 2), 2u);
    // Moves back into an emptied File, which must be usable again.
    first = std::move(second);
    EXPECT_EQ(first.Read(buffer, 2), 2u);
    // The read position travels with the stream: "01" was read through second, so first goes on
    // with "23".
    EXPECT_EQ(std::string(buffer, 2), "23");
}

}  // namespace
