/*
 * Checks the folder functions on a temporary machine root, mostly around a link in C:\DATA that
 * points to a folder outside it. The file "kept" in that folder is the witness: it must survive
 * whatever is done to the link. The last tests write with WriteOnlyFile, rename the result over an
 * old file, and try a full device.
 */
#include "platform/FolderEntries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/testing/ScopedMachineRoot.h"
#include "platform/WriteOnlyFile.h"

namespace {

namespace fs = std::filesystem;

class FolderEntriesTest : public ::testing::Test {
protected:
    // Builds target/inner/kept beside drive_c, and the link 20240115 in DATA that leads to target.
    FolderEntriesTest() {
        fs::create_directories(m_root.Path() / "target/inner");
        std::ofstream(m_root.Path() / "target/inner/kept") << "kept";
        fs::create_directories(m_root.Path() / "drive_c/DATA");
        fs::create_directory_symlink(m_root.Path() / "target", m_root.Path() / "drive_c/DATA/20240115");
    }
    bool TargetWhole() const { return fs::exists(m_root.Path() / "target/inner/kept"); }

    platform::ScopedMachineRoot m_root;
};

TEST_F(FolderEntriesTest, ALinkIsAnEntryAndNeverLeadsIntoWhatItPointsTo) {
    const auto names = platform::ListFolder("C:\\DATA");
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(*names, std::vector<std::string>{"20240115"});
    EXPECT_FALSE(platform::ListFolder("C:\\DATA\\20240115").has_value());
    // With the trailing separator left on, the system would resolve the link and list target.
    EXPECT_FALSE(platform::ListFolder("C:\\DATA\\20240115\\").has_value());
    EXPECT_FALSE(platform::RemoveEmptyFolder("C:\\DATA\\20240115"));
    EXPECT_FALSE(platform::RemoveEmptyFolder("C:\\DATA\\20240115\\"));
    EXPECT_TRUE(TargetWhole());
    EXPECT_TRUE(platform::RemoveFileEntry("C:\\DATA\\20240115"));
    // symlink_status looks at the link itself, so this shows the link is gone and not merely
    // dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_root.Path() / "drive_c/DATA/20240115")));
    EXPECT_TRUE(TargetWhole());
}

// Following the link at the path itself lists what it points to, and still takes the links in
// there as entries.
TEST_F(FolderEntriesTest, ListingFollowingALinkTakesOnlyTheLinkAtThePath) {
    fs::create_directory_symlink(m_root.Path() / "target", m_root.Path() / "inner-link");
    // A link back to its own folder: a listing that went into links would never come to an end.
    fs::create_directory_symlink(m_root.Path() / "target", m_root.Path() / "target/loop");
    for (const char* path : {"C:\\DATA\\20240115", "C:\\DATA\\20240115\\"}) {
        auto names = platform::ListFolderFollowingLink(path);
        ASSERT_TRUE(names.has_value()) << path;
        // The listing has no fixed order, so it is sorted before the comparison.
        std::sort(names->begin(), names->end());
        EXPECT_EQ(*names, (std::vector<std::string>{"inner", "loop"})) << path;
    }
    // The links on the way are followed down to kept, which is a file and so can't be listed.
    EXPECT_FALSE(platform::ListFolderFollowingLink("C:\\DATA\\20240115\\loop\\inner\\kept").has_value());
    EXPECT_FALSE(platform::ListFolderFollowingLink("C:\\nowhere").has_value());
    // The path passes through 20240115, but its last component is a link, which ListFolder
    // refuses.
    EXPECT_FALSE(platform::ListFolder("C:\\DATA\\20240115\\loop").has_value());
}

TEST_F(FolderEntriesTest, AFolderIsNotRemovedAsAFileNorAFullFolderAtAll) {
    // An absolute host path, which HostPath leaves unchanged.
    const std::string inner = (m_root.Path() / "target/inner").string();
    EXPECT_FALSE(platform::RemoveFileEntry(inner));
    EXPECT_FALSE(platform::RemoveEmptyFolder(inner));
    EXPECT_TRUE(TargetWhole());
    // Once its only file is gone, the folder that was refused above can be removed.
    ASSERT_TRUE(platform::RemoveFileEntry(inner + "/kept"));
    EXPECT_TRUE(platform::RemoveEmptyFolder(inner));
    EXPECT_FALSE(platform::EntryModifiedTime(inner).has_value());
    EXPECT_TRUE(platform::EntryModifiedTime("C:\\DATA").has_value());
    EXPECT_TRUE(platform::FreeBytesAvailable("C:\\DATA").has_value());
    // The root has no drive_q folder, so there is no file system to ask about.
    EXPECT_FALSE(platform::FreeBytesAvailable("Q:\\none").has_value());
}

TEST_F(FolderEntriesTest, AWrittenFileIsRenamedIntoPlaceOverAnOldOne) {
    std::ofstream(m_root.Path() / "drive_c/DATA/final") << "old";
    platform::WriteOnlyFile file;
    ASSERT_TRUE(file.Create("C:\\DATA\\work"));
    ASSERT_TRUE(file.Write("new bytes", 9));
    ASSERT_TRUE(file.Sync());
    ASSERT_TRUE(file.Close());
    // After Close, both a write and a second Close report failure.
    EXPECT_FALSE(file.Write("x", 1));
    EXPECT_FALSE(file.Close());
    ASSERT_TRUE(platform::RenameEntry("C:\\DATA\\work", "C:\\DATA\\final"));
    std::ifstream in(m_root.Path() / "drive_c/DATA/final");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new bytes");
    // The first rename took the name "work" away, so there is nothing left to rename.
    EXPECT_FALSE(platform::RenameEntry("C:\\DATA\\work", "C:\\DATA\\again"));
}

TEST(WriteOnlyFileTest, AFullDiskFailsTheWrite) {
    platform::WriteOnlyFile file;
    ASSERT_TRUE(file.Create("/dev/full"));
    // The error shows at Write itself, with no Sync or Close needed to bring it out.
    EXPECT_FALSE(file.Write("frame", 5));
    EXPECT_FALSE(platform::WriteOnlyFile().Create("/nonexistent-folder/file"));
}

}  // namespace
