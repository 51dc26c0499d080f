// The record folder of a real tarq.rec child: what its start clears away, the default folder, a
// folder that is a link or on a missing drive.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/system/testing/RecServiceChild.h"

namespace {

namespace fs = std::filesystem;

const std::string kVideo = "tarq.com.kq-r7[0]/unit[1]/ch[0]";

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

    // Launches the program on the record-folder elements with one channel at constant rate 1 and
    // sends a frame at now once its stream started; that frame's time.
    void RecordAFrame(const std::string& recDir) {
        m_rec.Configure(recDir + "<recNodeList>" +
                        RecServiceChild::Node(kVideo, "jpeg", RecServiceChild::Long("contRecFramerate", 1)) +
                        "</recNodeList>");
        ASSERT_EQ(m_rec.Launch(), "running");
        ASSERT_TRUE(m_rec.Source().WaitFor(
            [](const StreamSourcePeer::Request& request) { return request.packet.command == "START"; }, 20000));
        m_sent = RecServiceChild::TimeText(std::chrono::system_clock::now());
        ASSERT_TRUE(m_rec.Source().SendFrame("stream.video.jpeg", {"time=\"" + m_sent + "\""}, "frame"));
    }

    RecServiceChild m_rec;
    std::string m_sent;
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

// A record folder that is itself a link (to another disk, say): the start removes the temporary
// files behind it as it does in a plain folder.
TEST_F(RecordFolderTest, AStartRemovesTheTemporaryFilesBehindARecordFolderThatIsALink) {
    const fs::path disk = m_rec.Machine().Root() / "disk2" / "records";
    WriteFile(disk / "20990101/12/20990101120000000.tmp");
    WriteFile(disk / "20990101/12/20990101120005000.ssa");
    fs::create_directories(m_rec.RecordFolder().parent_path());
    fs::create_directory_symlink(disk, m_rec.RecordFolder());

    m_rec.Configure(RecServiceChild::RecDir());
    ASSERT_EQ(m_rec.Launch(), "running");
    EXPECT_FALSE(Present(disk / "20990101/12/20990101120000000.tmp"));
    EXPECT_TRUE(Present(disk / "20990101/12/20990101120005000.ssa"));
    EXPECT_TRUE(fs::is_symlink(m_rec.RecordFolder()));
}

// Without "recDir" the files go below "C:\DATA", which the start creates.
TEST_F(RecordFolderTest, WithoutARecordFolderTheFilesGoBelowTheDefaultOne) {
    const fs::path folder = m_rec.Machine().Root() / "drive_c" / "DATA";
    ASSERT_FALSE(fs::exists(folder));
    ASSERT_NO_FATAL_FAILURE(RecordAFrame(""));
    bool valid = false;
    std::string report;
    const std::vector<std::string> times = RecServiceChild::WaitForRecorded(
        folder, false, kVideo, m_sent, valid, report);
    EXPECT_TRUE(valid) << report;
    EXPECT_EQ(times, std::vector<std::string>{m_sent});
}

// A record folder on a drive that is not there (no "drive_q" in the machine root) is not made:
// the disk check finds no disk (its "rec-mute-off" notice comes a notice interval, a minute, after
// the start) and no file is written anywhere.
TEST_F(RecordFolderTest, ARecordFolderOnAMissingDriveRecordsNothing) {
    ASSERT_NO_FATAL_FAILURE(RecordAFrame("<recDir value=\"Q:\\nowhere\"/>"));
    // Long enough for the frame to be final (2 s) and its period due and written (5 s + 1 s).
    std::this_thread::sleep_for(std::chrono::seconds(10));
    EXPECT_FALSE(fs::exists(m_rec.Machine().Root() / "drive_q"));
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(m_rec.Machine().Root()))
        files += entry.path().extension() == ".ssa";
    EXPECT_EQ(files, 0u);
}

// The start's entries of a refused port carry the manager's sample origin.
TEST(RecordStartTest, APortOf1023IsLoggedUnderTheSampleOrigin) {
    RecServiceChild rec;
    rec.Configure(RecServiceChild::RecDir(), 1023);
    EXPECT_EQ(rec.Launch(), "stopped");
    EXPECT_TRUE(rec.Wait(20000).has_value());
    EXPECT_TRUE(rec.Logged("TarqServiceObjectManagerSample\tsettingPort error\t1023"));
}

}  // namespace
