// The record folder of a real tarq.rec child: what its start clears away.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "tests/system/testing/RecServiceChild.h"

namespace {

namespace fs = std::filesystem;

bool Present(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

void WriteFile(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "left by a killed writer";
}

class RecordFolderTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(m_rec.Stop(), std::optional<int>(0));
        if (HasFailure())
            for (const std::string& line : m_rec.Machine().LogLines("tarq.rec")) std::cerr << line << "\n";
    }

    RecServiceChild m_rec;
};

// A start removes the temporary files a killed writer left in the hour folders of the day folders,
// and nothing else: no other name, no entry elsewhere in the tree, nothing behind a link. The days lie
// ahead, so the storage manager's age rule leaves them alone.
TEST_F(RecordFolderTest, AStartRemovesOnlyTheTemporaryFilesOfTheHourFolders) {
    const fs::path records = m_rec.RecordFolder();
    const fs::path outside = m_rec.Machine().Root() / "outside";
    const struct {
        const char* path;
        bool removed;
    } files[] = {
        {"20990101/12/20990101120000000.tmp", true},
        {"20990101/23/20990101235955000.tmp", true},
        {"20991231/00/20991231000000000.tmp", true},
        {"20990101/12/20990101120005000.ssa", false},
        {"20990101/12/2099010112001000.tmp", false},
        {"20990101/12/209901011200150000.tmp", false},
        {"20990101/12/2099010112002000a.tmp", false},
        {"20990101/12/20990101120025000.TMP", false},
        {"20990101/12/20990101120030000.tmp.x", false},
        {"20990101/12/x20990101120035000.tmp", false},
        {"20990101/20990101120040000.tmp", false},
        {"20990101120045000.tmp", false},
        {"abc/12/20990101120050000.tmp", false},
        {"2099010/12/20990101120055000.tmp", false},
        {"20990101/123/20990101120100000.tmp", false},
    };
    for (const auto& file : files) WriteFile(records / file.path);
    // A folder of the temporary form, and links named as a day folder, an hour folder and a
    // temporary file, each to a target outside the record folder.
    fs::create_directories(records / "20990101/12/20990101120105000.tmp");
    WriteFile(outside / "day/12/20990102120000000.tmp");
    WriteFile(outside / "hour/20990101130000000.tmp");
    WriteFile(outside / "file.tmp");
    fs::create_directory_symlink(outside / "day", records / "20990102");
    fs::create_directory_symlink(outside / "hour", records / "20990101/13");
    fs::create_symlink(outside / "file.tmp", records / "20990101/12/20990101120110000.tmp");

    m_rec.Configure(RecServiceChild::RecDir());
    ASSERT_EQ(m_rec.Launch(), "running");

    for (const auto& file : files) EXPECT_EQ(Present(records / file.path), !file.removed) << file.path;
    EXPECT_TRUE(fs::is_directory(records / "20990101/12/20990101120105000.tmp"));
    EXPECT_TRUE(Present(outside / "day/12/20990102120000000.tmp"));
    EXPECT_TRUE(Present(outside / "hour/20990101130000000.tmp"));
    EXPECT_TRUE(Present(outside / "file.tmp"));
    EXPECT_TRUE(m_rec.Logged("20990101120000000.tmp"));
}

}  // namespace
