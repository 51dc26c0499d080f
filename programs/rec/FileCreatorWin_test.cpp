#include "programs/rec/FileCreatorWin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/base/BaseMemoryBlockFactory.h"
#include "platform/ChildProcess.h"
#include "programs/rec/MultiStreamBufferImp.h"
#include "programs/rec/testing/RecDataTestTables.h"
#include "programs/record/RecordPeriod.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One stored datum as the independent checker reports it.
struct Checked {
    std::string file, node, time, payloadHex;
};

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// The datum of a video frame as a device program sends it: packet line, data line, payload.
std::string Datum(const std::string& time, const std::string& payload) {
    return "SSP/1.0/7 DATA stream.video.jpeg time=\"" + time +
           "\" camera=1\r\n length=" + std::to_string(payload.size()) + "\r\n" + payload;
}

BaseMemoryBlock Block(const std::string& bytes) {
    BaseMemoryBlock block(static_cast<int>(bytes.size()), 0, kHandleReference);
    block.SetData(nullptr, 0);
    for (const char c : bytes) block.AddChar(static_cast<uint8_t>(c));
    return block;
}

BaseTime At(const std::string& text) {
    BaseTime time;
    time.SetString(text.c_str(), 1);
    return time;
}

// The period start after the one that holds now plus offset ms, as 17 digits.
std::string SlotText(int offsetMs) {
    BaseTime t(offsetMs);
    return RecordPeriod::Of(t).StartText().ToStdString();
}

class FileCreatorWinTest : public ::testing::Test {
protected:
    FileCreatorWinTest() {
        m_writer.SetRecDir(BaseString("C:\\DATA"));
        m_data = m_tables.Root() / "drive_c/DATA";
    }
    ~FileCreatorWinTest() override {
        m_writer.Stop();
        for (auto& object : m_objects) {
            m_buffer.RemoveStream(object);
            m_writer.RemoveStreamObject(object);
        }
    }

    // A recording object of the node, registered with the buffer and the writer.
    FakeRecordingObject* AddNode(const std::string& node) {
        FakeRecordingObject* body = nullptr;
        m_objects.push_back(RecDataTestTables::MakeObject(node, &body));
        m_buffer.AddStream(m_objects.back());
        m_writer.AddStreamObject(m_objects.back());
        return body;
    }

    // Passes a frame to the buffer, as a recording object does; the datum is kept for the checks.
    void Send(const std::string& node, const std::string& time, const std::string& payload) {
        BaseTime at = At(time);
        BaseMemoryBlock block = Block(Datum(time, payload));
        ASSERT_EQ(m_buffer.Insert(BaseString(node), at, block), 0) << node << " " << time;
        std::lock_guard<std::mutex> guard(m_sentMutex);
        m_sent[node + " " + time] = Hex(payload);
    }

    // The record files (and other entries) below the record folder, as relative paths.
    std::vector<std::string> Entries() const {
        std::vector<std::string> found;
        if (!fs::exists(m_data)) return found;
        for (const auto& entry : fs::recursive_directory_iterator(m_data))
            found.push_back(fs::relative(entry.path(), m_data).string());
        std::sort(found.begin(), found.end());
        return found;
    }
    bool HasFile(const std::string& relative) const { return fs::exists(m_data / relative); }
    // Waits for the file, up to a bound that only a hang reaches.
    bool WaitForFile(const std::string& relative) const {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!HasFile(relative) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        return HasFile(relative);
    }
    static std::string PathOf(const std::string& start) {
        return start.substr(0, 8) + "/" + start.substr(8, 2) + "/" + start + ".ssa";
    }

    // Runs the independent checker over the record folder; its data, or a failure.
    std::vector<Checked> Check() const {
        platform::ChildProcess checker;
        platform::ChildProcess::Options options;
        options.captureOutput = true;
        options.captureError = true;
        EXPECT_TRUE(checker.Start({"/usr/bin/python3", RECORD_FILE_CHECK, m_data.string()}, options));
        const auto code = checker.Wait(120000);
        EXPECT_EQ(code, 0) << checker.Output();
        std::vector<Checked> data;
        std::istringstream lines(checker.Output());
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            Checked datum;
            fields >> datum.file >> datum.node >> datum.time >> datum.payloadHex;
            data.push_back(datum);
        }
        return data;
    }

    RecDataTestTables m_tables;
    BaseFactoryEntry<MultiStreamBufferImp> m_bufferEntry{false, 0, 0, 0};
    BaseFactoryEntry<FileCreatorWin> m_writerEntry{false, 0, 0, 0};
    MultiStreamBuffer m_buffer;
    FileCreator m_writer;
    std::vector<TarqServiceObject> m_objects;
    fs::path m_data;
    std::mutex m_sentMutex;
    std::map<std::string, std::string> m_sent;  // "node time" -> payload as hex
};

// Two nodes recorded from their steps on the buffer thread, at the time each frame is made: every
// frame of every written period is in its file, whole, and the checker accepts every file.
TEST_F(FileCreatorWinTest, EachPeriodsFramesOfEveryNodeGoIntoItsFileWhole) {
    ASSERT_EQ(m_writer.Start(), 0);
    for (const std::string node : {"kq[0]/unit[1]/ch[0]", "kq[0]/unit[1]/audio"}) {
        FakeRecordingObject* body = AddNode(node);
        body->OnStep([this, node, count = 0]() mutable {
            BaseTime now;
            Send(node, now.GetString(1).ToStdString(), node + " frame " + std::to_string(count++));
        });
    }
    // The first period is the one of the first frame: on a slow machine the steps may begin in a
    // later period than the one the test began in.
    std::string firstTime;
    for (const auto deadline = std::chrono::steady_clock::now() + 60s;
         firstTime.empty() && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
        std::lock_guard<std::mutex> guard(m_sentMutex);
        for (const auto& [key, payload] : m_sent) {
            const std::string time = key.substr(key.rfind(' ') + 1);
            if (firstTime.empty() || time < firstTime) firstTime = time;
        }
    }
    ASSERT_FALSE(firstTime.empty());
    const auto periodAfter = [&firstTime](int offsetMs) {
        BaseTime time = At(firstTime);
        time.AddMilliSecond(offsetMs);
        return RecordPeriod::Of(time).StartText().ToStdString();
    };
    const std::string first = periodAfter(0);
    const std::string second = periodAfter(5000);
    const std::string third = periodAfter(10000);
    ASSERT_TRUE(WaitForFile(PathOf(second)));
    ASSERT_EQ(m_writer.Stop(), 0);
    for (auto& object : m_objects) m_buffer.RemoveStream(object);

    const std::vector<Checked> stored = Check();
    std::set<std::string> files;
    for (const Checked& datum : stored) {
        files.insert(datum.file);
        const std::string key = datum.node + " " + datum.time;
        std::lock_guard<std::mutex> guard(m_sentMutex);
        ASSERT_TRUE(m_sent.count(key)) << key;
        EXPECT_EQ(m_sent[key], datum.payloadHex) << key;
    }
    EXPECT_TRUE(files.count(first + ".ssa") && files.count(second + ".ssa"));
    // Every frame sent for the two periods is stored.
    std::lock_guard<std::mutex> guard(m_sentMutex);
    size_t sentForBoth = 0;
    for (const auto& [key, payload] : m_sent) sentForBoth += key.substr(key.rfind(' ') + 1) < third;
    size_t storedForBoth = 0;
    for (const Checked& datum : stored) storedForBoth += datum.time < third;
    EXPECT_EQ(storedForBoth, sentForBoth);
    EXPECT_GT(sentForBoth, 20u);
    for (const std::string& entry : Entries()) EXPECT_EQ(entry.find(".tmp"), std::string::npos) << entry;
}

// No file and no folder for periods without data; a single datum makes a file of one entry.
TEST_F(FileCreatorWinTest, APeriodWithoutDataMakesNothingAndASingleDatumMakesAFileOfOne) {
    AddNode("kq[0]/unit[1]/ch[0]");
    ASSERT_EQ(m_writer.Start(), 0);
    // The next periods pass without data; then one frame, two periods on.
    const std::string later = SlotText(10000);
    BaseTime at = At(later);
    at.AddMilliSecond(1234);
    const std::string time = at.GetString(1).ToStdString();
    Send("kq[0]/unit[1]/ch[0]", time, "only one");
    ASSERT_TRUE(WaitForFile(PathOf(later)));
    EXPECT_EQ(Entries(),
              (std::vector<std::string>{later.substr(0, 8), later.substr(0, 8) + "/" + later.substr(8, 2),
                                        PathOf(later)}));

    std::ifstream in(m_data / PathOf(later), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const std::string datum = Datum(time, "only one");
    const std::string entry = "kq[0]/unit[1]/ch[0]," + time + "," + std::to_string(datum.size()) + ",0 ";
    const std::string header = "version1.0,1," + std::to_string(4096 + entry.size()) + "," + time + "," +
                               time + ",#version,dataNum,dataStartAddress,firstDataTime,lastDataTime#";
    EXPECT_EQ(bytes, header + std::string(4096 - header.size(), '\0') + entry + datum);
    const std::vector<Checked> stored = Check();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].payloadHex, Hex("only one"));
}

// The blocks of a written period stay with their pool for the next period's frames, however far
// their bytes pass the pools' tuning value (64 MiB): made again, each would be a new mapping.
TEST_F(FileCreatorWinTest, AWrittenPeriodsBlocksStayFreeForTheNextPeriod) {
    constexpr int kFrames = 300;
    constexpr int kBlockClass = 5;  // 262144 bytes: 75 MiB in all
    auto* table = dynamic_cast<BaseMemoryBlockFactory*>(BaseFactory<BaseMemoryBlock>::Instance());
    ASSERT_NE(table, nullptr);
    const std::string node = "kq[0]/unit[1]/ch[0]";
    AddNode(node);
    ASSERT_EQ(m_writer.Start(), 0);
    const int inUse = table->GetCount(kBlockClass, false);  // the writer's own
    const std::string later = SlotText(10000);
    BaseTime at = At(later);
    const std::string payload(100000, 'x');
    for (int i = 0; i < kFrames; ++i) {
        at.AddMilliSecond(10);
        const std::string datum = Datum(at.GetString(1).ToStdString(), payload);
        BaseMemoryBlock block(static_cast<int>(datum.size()), 0, kHandleReference);
        std::memcpy(block.GetTop(), datum.data(), datum.size());
        block.SetData(nullptr, static_cast<int>(datum.size()));
        ASSERT_EQ(m_buffer.Insert(BaseString(node), at, block), 0);
    }
    ASSERT_EQ(table->GetCount(kBlockClass, false), inUse + kFrames);
    ASSERT_TRUE(WaitForFile(PathOf(later)));
    // Once renamed, the file's blocks are given back, up to a bound that only a hang reaches.
    for (const auto deadline = std::chrono::steady_clock::now() + 60s;
         table->GetCount(kBlockClass, false) > inUse && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(table->GetCount(kBlockClass, false), inUse);
    EXPECT_EQ(table->GetCount(kBlockClass, true), inUse + kFrames);  // every one kept free
}

// A period whose entries need more than 1048576 bytes of index: the index grows with them.
TEST_F(FileCreatorWinTest, AnIndexBeyondOneMebibyteGrowsAndStaysTrue) {
    const std::string nodeA = std::string(240, 'a') + "[0]/ch[0]";
    const std::string nodeB = std::string(240, 'b') + "[0]/ch[0]";
    AddNode(nodeA);
    AddNode(nodeB);
    ASSERT_EQ(m_writer.Start(), 0);
    const std::string period = SlotText(5000);
    for (int ms = 0; ms < 2600; ++ms) {
        BaseTime at = At(period);
        at.AddMilliSecond(ms);
        const std::string time = at.GetString(1).ToStdString();
        Send(nodeB, time, "b" + std::to_string(ms));
        Send(nodeA, time, "a" + std::to_string(ms));
    }
    ASSERT_TRUE(WaitForFile(PathOf(period)));
    std::ifstream in(m_data / PathOf(period), std::ios::binary);
    std::string header(4096, '\0');
    in.read(header.data(), 4096);
    const std::string fields = header.substr(0, header.find('\0'));
    const size_t comma1 = fields.find(',');
    const size_t comma2 = fields.find(',', comma1 + 1);
    const size_t comma3 = fields.find(',', comma2 + 1);
    EXPECT_EQ(fields.substr(comma1 + 1, comma2 - comma1 - 1), "5200");
    EXPECT_GT(std::stol(fields.substr(comma2 + 1, comma3 - comma2 - 1)) - 4096, 1048576);
    const std::vector<Checked> stored = Check();
    ASSERT_EQ(stored.size(), 5200u);
    EXPECT_EQ(stored.front().node, nodeA);
    EXPECT_EQ(stored.back().node, nodeB);
    for (const Checked& datum : stored) EXPECT_EQ(m_sent[datum.node + " " + datum.time], datum.payloadHex);
}

// A file that cannot be put in place (a folder holds its name): the period is lost, its temporary
// file goes, the status is 3 and the notice is written once for the run of failures; the next file
// brings status 1 and "recStart" back.
TEST_F(FileCreatorWinTest, AFailedFileLeavesNoTemporaryFileAndIsNoticedOncePerRun) {
    AddNode("kq[0]/unit[1]/ch[0]");
    const std::string first = SlotText(5000);
    const std::string second = SlotText(10000);
    const std::string third = SlotText(15000);
    for (const std::string& start : {first, second})
        fs::create_directories(m_data / PathOf(start) / "blocker");
    ASSERT_EQ(m_writer.Start(), 0);
    for (const std::string& start : {first, second, third}) {
        BaseTime at = At(start);
        at.AddMilliSecond(100);
        Send("kq[0]/unit[1]/ch[0]", at.GetString(1).ToStdString(), "frame of " + start);
    }
    ASSERT_TRUE(WaitForFile(PathOf(third)));
    EXPECT_EQ(RecDataTestTables::CountLogged("/string/service/rec/fileWriteError file write error"), 1);
    EXPECT_EQ(RecDataTestTables::CountLogged("/string/service/rec/recStart"), 1);
    int status = -1;
    ASSERT_EQ(m_writer.GetRecStatus(status), 0);
    EXPECT_EQ(status, FileCreator::kWritingFiles);
    for (const std::string& entry : Entries()) EXPECT_EQ(entry.find(".tmp"), std::string::npos) << entry;
    for (const std::string& start : {first, second}) fs::remove_all(m_data / PathOf(start));
    const std::vector<Checked> stored = Check();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].payloadHex, Hex("frame of " + third));
}

// Free space at or below the record-stop threshold: the data are dropped, no file is made, and
// "rec-mute-on" is noticed; with the threshold lowered the files come back with "recStart".
TEST_F(FileCreatorWinTest, RecordingStopsWhileTheFreeSpaceIsShortAndResumesAfter) {
    AddNode("kq[0]/unit[1]/ch[0]");
    ASSERT_EQ(m_writer.SetRecStopFreeSpace(2147483647), 0);
    ASSERT_EQ(m_writer.Start(), 0);
    const std::string muted = SlotText(5000);
    const std::string resumed = SlotText(20000);
    for (const std::string& start : {muted, resumed}) {
        BaseTime at = At(start);
        at.AddMilliSecond(500);
        Send("kq[0]/unit[1]/ch[0]", at.GetString(1).ToStdString(), "frame of " + start);
    }
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!RecDataTestTables::Logged("/string/service/rec/recStopByDiskFreeSpace rec-mute-on") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    int status = -1;
    ASSERT_EQ(m_writer.GetRecStatus(status), 0);
    EXPECT_EQ(status, FileCreator::kStoppedForFreeSpace);
    // Well after the muted period was due (its end, the fixed date's lag, a writer step), no file.
    BaseTime past = At(SlotText(10000));
    past.AddMilliSecond(6000);
    while (BaseTime().IsLess(past)) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(HasFile(PathOf(muted)));
    ASSERT_EQ(m_writer.SetRecStopFreeSpace(0), 0);
    ASSERT_TRUE(WaitForFile(PathOf(resumed)));
    EXPECT_TRUE(RecDataTestTables::Logged("/string/service/rec/recStart"));
    ASSERT_EQ(m_writer.GetRecStatus(status), 0);
    EXPECT_EQ(status, FileCreator::kWritingFiles);
}

// A record-fixed date 47 s behind now (a recording object with a 45 s pre-record span) is no clock
// change: its periods are written once the date has passed them.
TEST_F(FileCreatorWinTest, ARecordFixedDateFarBehindNowStillGetsItsFilesWritten) {
    FakeRecordingObject* body = AddNode("kq[0]/unit[1]/ch[0]");
    body->SetFixedLag(47000);
    ASSERT_EQ(m_writer.Start(), 0);
    const std::string period = SlotText(5000);
    BaseTime at = At(period);
    at.AddMilliSecond(40);
    Send("kq[0]/unit[1]/ch[0]", at.GetString(1).ToStdString(), "late but kept");
    ASSERT_TRUE(WaitForFile(PathOf(period)));
    EXPECT_FALSE(RecDataTestTables::Logged("Detect change time"));
    const std::vector<Checked> stored = Check();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].payloadHex, Hex("late but kept"));
}

TEST(FileCreatorAccessorTest, WithoutTheSingletonEveryOperationAnswersMinusThree) {
    RecDataTestTables tables;
    FileCreator writer;
    FakeRecordingObject* body = nullptr;
    TarqServiceObject object = RecDataTestTables::MakeObject("n", &body);
    BaseString folder;
    int value = 0;
    EXPECT_EQ(writer.AddStreamObject(object), FileCreator::kNoWriter);
    EXPECT_EQ(writer.RemoveStreamObject(object), FileCreator::kNoWriter);
    EXPECT_EQ(writer.SetRecDir(BaseString("C:\\DATA")), FileCreator::kNoWriter);
    EXPECT_EQ(writer.GetRecDir(folder), FileCreator::kNoWriter);
    EXPECT_EQ(writer.Start(), FileCreator::kNoWriter);
    EXPECT_EQ(writer.Stop(), FileCreator::kNoWriter);
    EXPECT_EQ(writer.GetState(value), FileCreator::kNoWriter);
    EXPECT_EQ(writer.SetRecStopFreeSpace(1), FileCreator::kNoWriter);
    EXPECT_EQ(writer.GetRecStopFreeSpace(value), FileCreator::kNoWriter);
    EXPECT_EQ(writer.GetRecStatus(value), FileCreator::kNoWriter);
}

}  // namespace
