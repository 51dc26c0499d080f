// The recording inspector of a tarq.play child on a wall clock of the test's own (libfaketime;
// the monotonic clock stays real): record files of the archive generator in, the recording-status
// log out, compared byte for byte.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ChildProcess.h"
#include "tests/system/testing/FakeClock.h"
#include "tests/system/testing/PlayServiceChild.h"
#include "tests/system/testing/PlayTimeText.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kCh1 = "tarq.com.kq-r7[0]/unit[0]/ch[1]";
constexpr const char* kCh10 = "tarq.com.kq-r7[0]/unit[0]/ch[10]";

std::string Element(const std::string& name, const std::string& value) {
    return "<" + name + " value=\"" + value + "\"/>";
}
std::string CameraEntry(const std::string& name, const std::string& node) {
    return "<camera>" + Element("name", name) + "<live><video>" + Element("targetNode", node) +
           "</video></live></camera>";
}

// The cameras in list order (entries made from an empty class template); the one without a record
// node takes no number and gets no row.
const std::string kCameraList = "<_class><camera/></_class><cameraList type=\"list\" class=\"camera\">" + CameraEntry("nameA", "A") +
                                CameraEntry("nameB", "B") + "<camera>" + Element("name", "noNode") +
                                "<live><video/></live></camera>" + CameraEntry("ch1", kCh1) +
                                CameraEntry("ch10", kCh10) + CameraEntry("empty", "") + "</cameraList>";

// The rows of one hour for the cameras above, given their counts.
std::string Rows(int hour, const std::vector<int>& counts) {
    const std::vector<std::pair<std::string, std::string>> cameras = {
        {"A", "nameA"}, {"B", "nameB"}, {kCh1, "ch1"}, {kCh10, "ch10"}, {"", "empty"}};
    std::string rows;
    for (size_t i = 0; i < cameras.size(); ++i)
        rows += ":\t" + std::to_string(hour) + "\t\"" + cameras[i].first + "\"\t\"" + cameras[i].second + "\"\t" +
                std::to_string(counts[i]) + "\r\n";
    return rows;
}

std::string Header(const std::string& date) { return "*date\t" + date + "\r\n$cameraList\ttime\tnode\tname\tframe\r\n"; }

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class PlayInspectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!FakeClock::Installed()) GTEST_SKIP() << "libfaketime is not installed";
        m_play.Machine().WriteConfig("tarq.camera.gh500_config.xml", kCameraList);
        m_clock.Apply(m_play.Child());
    }
    void TearDown() override {
        if (HasFailure())
            for (const std::string& line : m_play.Machine().LogLines("tarq.play")) std::cerr << line << "\n";
    }

    // The 17-digit text of a time of the test's day (ms since its midnight, UTC).
    std::string At(int64_t timeOfDayMs) const { return play_time::Text(m_midnight + timeOfDayMs); }

    // One record file of the generator for the period starting at the time of the day: per node
    // (in the index's order) that many entries, spread over the period.
    void RecordFile(int64_t timeOfDayMs, const std::vector<std::pair<std::string, int>>& entries) {
        std::string nodes;
        std::string times;
        for (const auto& [node, count] : entries) {
            nodes += (nodes.empty() ? "\"" : ", \"") + node + "\"";
            std::string offsets;
            for (int i = 0; i < count; ++i) offsets += (i ? ", " : "") + std::to_string(i * 5000 / count);
            times += (times.empty() ? "\"" : ", \"") + node + "\": [" + offsets + "]";
        }
        const std::string spec = "{\"start\": \"" + At(timeOfDayMs) + "\", \"payload\": 8, \"nodes\": [" + nodes +
                                 "], \"times\": {" + times + "}}";
        platform::ChildProcess generator;
        platform::ChildProcess::Options options;
        options.captureOutput = true;
        options.captureError = true;
        ASSERT_TRUE(generator.Start({PYTHON3_PATH, RECORD_ARCHIVE, m_play.RecordFolder().string(), spec}, options));
        ASSERT_EQ(generator.Wait(60000), std::optional<int>(0)) << generator.Output();
    }

    fs::path StatusLog(const std::string& date) const {
        return ServiceMachine::LogFolder(m_play.Machine().Root()) / ("RecordingStatus-" + date + ".log");
    }
    // The status log once it holds the text's length (or more), or what it held after a minute.
    std::string StatusLogOf(const std::string& date, size_t length) const {
        std::string text;
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(200))) {
            text = ReadFile(StatusLog(date));
            if (text.size() >= length) break;
        }
        return text;
    }

    // Starts the program at the time of the day: the clock stands still until the start is over.
    void LaunchAt(int64_t timeOfDayMs) {
        m_clock.Freeze(timeOfDayMs);
        ASSERT_EQ(m_play.Launch(), "running");
        m_clock.Set(timeOfDayMs);
    }

    PlayServiceChild m_play;
    FakeClock m_clock{m_play.Machine().Root() / "faketime.rc"};
    int64_t m_midnight = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()).time_since_epoch())
                             .count();
};

// Started at 10:00:20, the inspector reads the files of 09:59:50 and 09:59:55 and writes the rows of
// hour 9 when it names the one of 10:00:00. Entries count only where the node is the camera's own
// (ch[1] not inside ch[10]), up to the end of the index however long; an empty node counts nothing.
// After a restart the same day the rows of hour 10 follow the old ones without a second header, an
// hour without any file counting 0.
TEST_F(PlayInspectorTest, CountsEachCamerasOwnEntriesAndAppendsAfterARestart) {
    RecordFile(DayTime(9, 59, 50), {{"A", 150}, {"B", 75}, {kCh1, 3}, {kCh10, 4}});
    // An index of more than 1 MiB, the cameras' entries at its end.
    RecordFile(DayTime(9, 59, 55), {{std::string(200, '0'), 5000}, {"A", 10}, {kCh10, 2}});
    RecordFile(DayTime(10, 0, 0), {{"A", 20}});  // hour 10: not written by the first run
    const std::string date = At(0).substr(0, 8);
    LaunchAt(DayTime(10, 0, 20));
    const std::string first = Header(date) + Rows(9, {160, 75, 3, 6, 0});
    EXPECT_EQ(StatusLogOf(date, first.size()), first);
    ASSERT_EQ(m_play.Stop(), std::optional<int>(0));

    LaunchAt(DayTime(11, 0, 20));
    const std::string second = first + Rows(10, {0, 0, 0, 0, 0});
    EXPECT_EQ(StatusLogOf(date, second.size()), second);
}

// Files of 23:59:50 and 23:59:55 counted at 00:00:30 of the next day: the rows of hour 23 go into
// the old date's log; the new date's log is only prepared in memory.
TEST_F(PlayInspectorTest, HourTwentyThreeGoesIntoTheOldDatesLog) {
    RecordFile(DayTime(23, 59, 50), {{"A", 7}});
    RecordFile(DayTime(23, 59, 55), {{"B", 2}, {kCh1, 1}});
    LaunchAt(DayTime(24, 0, 20));
    const std::string date = At(0).substr(0, 8);
    const std::string expected = Header(date) + Rows(23, {7, 2, 1, 0, 0});
    EXPECT_EQ(StatusLogOf(date, expected.size()), expected);
    EXPECT_FALSE(fs::exists(StatusLog(At(DayTime(24, 0, 0)).substr(0, 8))));
}

}  // namespace
