/*
 * Checks the log by the bytes it leaves on disk, once for a new file and once for a long existing
 * one. The fixture's machine root gives each test its own folder, which the log reaches by a
 * Windows-style path and the test by the host path.
 */
#include "programs/play/PlayRecordingStatusLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/testing/ScopedMachineRoot.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps "\r\n" as two bytes, so the comparisons see exactly what was written.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class PlayRecordingStatusLogTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(Folder()); }
    fs::path Folder() const { return m_root.Path() / "drive_c" / "log"; }
    fs::path File() const { return Folder() / "RecordingStatus-20240101.log"; }
    // Names the same file as File(): "C:\" lies under drive_c in the machine root.
    static constexpr const char* kPath = "C:\\log\\RecordingStatus-20240101.log";

    platform::ScopedMachineRoot m_root;
};

TEST_F(PlayRecordingStatusLogTest, ANewFileGetsTheHeaderAndRowsAsTheyAre) {
    PlayRecordingStatusLog log;
    ASSERT_TRUE(log.Prepare(kPath, "20240101"));
    EXPECT_FALSE(fs::exists(File()));  // nothing is written before Save
    log.AddRow(0, "a\"b", "n,1", -3);
    log.AddRow(23, "", "", 2147483647);
    ASSERT_TRUE(log.Save());
    EXPECT_EQ(ReadAll(File()),
              "*date\t20240101\r\n$cameraList\ttime\tnode\tname\tframe\r\n"
              ":\t0\t\"a\"b\"\t\"n,1\"\t-3\r\n:\t23\t\"\"\t\"\"\t2147483647\r\n");
}

// A day's log far above 262000 bytes keeps every row: the old text is loaded whole, and the new rows
// follow it; the temporary file of the write does not stay.
TEST_F(PlayRecordingStatusLogTest, ALongDaysLogIsLoadedWholeAndKeepsGrowing) {
    const std::string old = "*date\t20240101\r\n" + std::string(300000, 'x') + "\r\n";
    // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
    // before Prepare reads them.
    std::ofstream(File(), std::ios::binary) << old;
    PlayRecordingStatusLog log;
    ASSERT_TRUE(log.Prepare(kPath, "20240101"));
    for (int hour = 0; hour < 24; ++hour) log.AddRow(hour, "node", "name", hour);
    ASSERT_TRUE(log.Save());
    const std::string text = ReadAll(File());
    EXPECT_EQ(text.substr(0, old.size()), old);
    const std::string rows = text.substr(old.size());
    EXPECT_TRUE(rows.starts_with(":\t0\t\"node\"\t\"name\"\t0\r\n:\t1\t"));
    EXPECT_TRUE(rows.ends_with("\r\n:\t23\t\"node\"\t\"name\"\t23\r\n"));
    // Node, name and numbers contain no colon, so each one found is the start of a row.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), ':'), 24);
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder()), fs::directory_iterator()), 1);
}

}  // namespace
