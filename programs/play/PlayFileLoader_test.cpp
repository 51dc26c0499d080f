#include "programs/play/PlayFileLoader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ChildProcess.h"
#include "programs/play/testing/PlayTestTables.h"
#include "programs/play/testing/PlayTimes.h"

namespace {

// A loader on a clock of the test's own: every Now() answers the time set last.
class ClockedLoader : public PlayFileLoader {
public:
    BaseTime now = PlayTime("120000000");

protected:
    BaseTime Now() override { return BaseTime(now, kHandleClone); }
};

class PlayFileLoaderTest : public ::testing::Test {
protected:
    PlayFileLoaderTest() {
        PlayTestTables::SetLogLevel("PlayFileLoader", 6);
        m_loader = MakeLoader();
    }

    std::unique_ptr<ClockedLoader> MakeLoader() {
        auto loader = std::make_unique<ClockedLoader>();
        loader->SetDataDir(BaseString("C:\\DATA"));
        return loader;
    }

    std::filesystem::path Data() const { return m_tables.Root() / "drive_c" / "DATA"; }

    // Record files written by the fixture generator, one per JSON description.
    void Archive(const std::vector<std::string>& files) {
        std::vector<std::string> argv = {"/usr/bin/python3", RECORD_ARCHIVE, Data().string()};
        argv.insert(argv.end(), files.begin(), files.end());
        ASSERT_EQ(platform::ChildProcess::Run(argv), 0);
    }
    // A file of the period with node "n" (or the nodes given), five data.
    static std::string File(const std::string& start, const std::string& more = "") {
        return "{\"start\": \"" + start + "\"" + more + "}";
    }

    // A file of 140000 data of node "x" and five of node "n": an index of 4.3 MB.
    static constexpr const char* kLargeIndex =
        ", \"nodes\": [\"x\", \"n\"], \"frames\": 140000, \"payload\": 1, "
        "\"times\": {\"n\": [0, 1000, 2000, 3000, 4000]}";
    // dataStartAddress of a record file: the third field of its head.
    static int64_t DataStart(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::string field;
        for (int i = 0; i < 3; ++i) std::getline(in, field, ',');
        return std::stoll(field);
    }

    // Whether the node holds a frame within [start, start + 5 s).
    bool Holds(const std::string& node, const std::string& start) {
        BaseTime out, end = PlayTime(start);
        end.AddMilliSecond(4999);
        return m_loader->FindTime(BaseString(node.c_str()), PlayTime(start), end, true, out) == 0;
    }
    // The node's frames within [from, to].
    int Count(const std::string& node, const std::string& from, const std::string& to) {
        int count = 0;
        BaseTime at = PlayTime(from), out;
        while (m_loader->FindTime(BaseString(node.c_str()), at, PlayTime(to), true, out) == 0) {
            ++count;
            at = out;
            at.AddMilliSecond(1);
        }
        return count;
    }
    void Steps(int count) {
        for (int i = 0; i < count; ++i) ASSERT_TRUE(m_loader->ThreadCall(0));
    }
    void Advance(int ms) { m_loader->now.AddMilliSecond(ms); }

    PlayTestTables m_tables;
    std::unique_ptr<ClockedLoader> m_loader;
};

// One step opens the file of the look point (4 s ahead, behind when backward), one reads it, one
// parses it.
TEST_F(PlayFileLoaderTest, TheLookPointOpensTheFileOfItsPeriodAcrossHoursAndMidnight) {
    Archive({File("20261216115955000"), File("20261216120000000"), File("20261216120005000"),
             File("20261216235955000"), File("20261217000000000")});
    struct Case {
        const char* position;
        bool forward;
        const char* loaded;
        const char* notLoaded;
    };
    for (const Case& c : {Case{"20261216120003000", true, "20261216120005000", "20261216120000000"},
                          Case{"20261216120003000", false, "20261216115955000", "20261216120000000"},
                          Case{"20261217000002000", false, "20261216235955000", "20261217000000000"}}) {
        m_loader = MakeLoader();
        m_loader->AddNode(BaseString("n"));
        m_loader->now = PlayTime(c.position);
        m_loader->SetPlayPosition(PlayTime(c.position), c.forward, 1);
        Steps(3);
        EXPECT_TRUE(Holds("n", c.loaded)) << c.position << " " << c.forward;
        EXPECT_FALSE(Holds("n", c.notLoaded)) << c.position << " " << c.forward;
        EXPECT_EQ(Count("n", "20261216000000000", "20261218000000000"), 5) << c.position;
    }
}

TEST_F(PlayFileLoaderTest, TheSpeedMovesTheLoadPositionWithTheClock) {
    struct Case {
        int speed;
        bool forward;
        const char* after8s;
    };
    for (const Case& c : {Case{0, true, "120000000"}, Case{1, true, "120008000"}, Case{8, true, "120104000"},
                          Case{-4, true, "120002000"}, Case{9, true, "120008000"}, Case{-9, true, "120008000"},
                          Case{2, false, "115944000"}, Case{-8, false, "115959000"}}) {
        m_loader = MakeLoader();
        m_loader->SetPlayPosition(PlayTime("120000000"), c.forward, c.speed);
        Advance(8000);
        Steps(1);
        EXPECT_EQ(PlayTestTables::LastLogged("PlayFileLoader updatePlayAt "), std::string("20261216") + c.after8s)
            << c.speed << " " << c.forward;
    }
}

// LoadNow stores the node set's data, the file of position +- period first; a period of 0 or above
// 5000 ms loads only the position's file, and a file of the buffered period is not read again.
TEST_F(PlayFileLoaderTest, LoadNowLoadsTheExtraFileThenThePositionsFile) {
    Archive({File("20261216120000000", ", \"nodes\": [\"a\", \"b\"]"), File("20261216120005000")});
    struct Case {
        uint32_t period;
        bool forward;
        std::vector<std::string> loads;
    };
    for (const Case& c : {Case{2500, true, {"20261216120005000", "20261216120000000"}},
                          Case{2500, false, {"20261216120000000"}}, Case{0, true, {"20261216120000000"}},
                          Case{5001, true, {"20261216120000000"}}}) {
        PlayTestTables::Recorder().Clear();
        m_loader = MakeLoader();
        m_loader->AddNode(BaseString("a"));
        m_loader->AddNode(BaseString("n"));
        EXPECT_EQ(m_loader->LoadNow(PlayTime("120004000"), c.forward, c.period), 0);
        std::vector<std::string> loads;
        for (const auto& entry : PlayTestTables::Recorder().Entries())
            if (entry.text == "Load file ") loads.push_back(entry.text2);
        EXPECT_EQ(loads, c.loads) << c.period << " " << c.forward;
        EXPECT_TRUE(Holds("a", "20261216120000000"));
        EXPECT_FALSE(Holds("b", "20261216120000000"));
        EXPECT_EQ(Holds("n", "20261216120005000"), c.loads.size() == 2) << c.period;
    }
}

// A seek in a file of 32 cameras at 30 frames a second: the played camera's frame at the position
// comes back with its payload, and only the node set's frames are stored. A camera started after
// the seek gets its frames of that file at once.
TEST_F(PlayFileLoaderTest, ASeekInAManyCameraFileGivesTheFrameOfThePlayedCamera) {
    constexpr int kCameras = 32, kFrames = 150, kPayload = 700;
    std::string nodes;
    for (int c = 0; c < kCameras; ++c) nodes += (c ? ", \"c" : "\"c") + std::to_string(c) + "\"";
    Archive({File("20261216120000000", ", \"nodes\": [" + nodes + "], \"frames\": " + std::to_string(kFrames) +
                                           ", \"payload\": " + std::to_string(kPayload))});
    m_loader->AddNode(BaseString("c31"));
    ASSERT_EQ(m_loader->LoadNow(PlayTime("120001000"), true, 0), 0);
    BaseTime at;
    TarqMessage message(0, 0, kHandleReference);
    ASSERT_EQ(m_loader->GetNearMessage(BaseString("c31"), PlayTime("120001000"), 100, true, at, message), 0);
    EXPECT_EQ(std::string(at.GetString(1).GetStringPtr()), "20261216120001000");
    EXPECT_STREQ(message.GetValues().GetStringPtr("/param/camera"), "c31");
    // The generator's payload byte i of datum number d is (i + d) mod 251; frame 30 of camera 31.
    const int number = 31 * kFrames + 30;
    BaseMemoryBlock data = message.GetData();
    ASSERT_EQ(data.GetSize(), kPayload);
    int wrong = 0;
    for (int i = 0; i < kPayload; ++i) wrong += data.GetData()[i] != (i + number) % 251;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(Count("c31", "120000000", "120005000"), kFrames);
    EXPECT_EQ(Count("c0", "120000000", "120005000"), 0);
    EXPECT_EQ(Count("c30", "120000000", "120005000"), 0);

    m_loader->AddNode(BaseString("c7"));
    EXPECT_EQ(Count("c7", "120000000", "120005000"), kFrames);
    EXPECT_EQ(Count("c31", "120000000", "120005000"), kFrames);
    EXPECT_EQ(Count("c8", "120000000", "120005000"), 0);
}

TEST_F(PlayFileLoaderTest, TheBackgroundParseStoresOnlyTheNodesOfTheNodeSetCountedPerStream) {
    Archive({File("20261216120005000", ", \"nodes\": [\"a\", \"b\", \"c\"]")});
    m_loader->AddNode(BaseString("a"));
    m_loader->AddNode(BaseString("c"));
    m_loader->DeleteNode(BaseString("c"));
    // Two streams of one node: the node stays until both are gone.
    m_loader->AddNode(BaseString("b"));
    m_loader->AddNode(BaseString("b"));
    m_loader->DeleteNode(BaseString("b"));
    m_loader->SetPlayPosition(PlayTime("120003000"), true, 0);
    Steps(3);
    EXPECT_EQ(Count("a", "120005000", "120010000"), 5);
    EXPECT_EQ(Count("b", "120005000", "120010000"), 5);
    EXPECT_EQ(Count("c", "120005000", "120010000"), 0);
}

// A file whose index (4.3 MB) is larger than the buffer: the buffer grows to the index's end plus
// 1048576 and the head and index are read in pieces of 2097152 bytes, one a step; the data of the
// node set are read only then. A file of 6000000 bytes of data does not grow the buffer.
TEST_F(PlayFileLoaderTest, ALargeIndexGrowsTheBufferAndIsReadInPieces) {
    Archive({File("20261216120005000", kLargeIndex)});
    const int64_t dataStart = DataStart(Data() / "20261216" / "12" / "20261216120005000.ssa");
    ASSERT_GT(dataStart, int64_t{PlayFileLoader::kInitialBufferSize});
    m_loader->AddNode(BaseString("n"));
    m_loader->SetPlayPosition(PlayTime("120003000"), true, 0);
    Steps(4);  // the open and three pieces
    EXPECT_FALSE(Holds("n", "20261216120005000"));
    Steps(1);
    EXPECT_EQ(Count("n", "120005000", "120010000"), 5);
    EXPECT_EQ(PlayTestTables::CountLogged("memory realocate ", "m_fileBufferSize = \t" +
                                                                   std::to_string(dataStart + 1048576)),
              1);

    Archive({File("20261216120010000", ", \"frames\": 2, \"payload\": 2000000, \"length\": 6000000")});
    m_loader->SetPlayPosition(PlayTime("120008000"), true, 0);
    Steps(3);
    EXPECT_EQ(Count("n", "120010000", "120015000"), 2);
    EXPECT_EQ(PlayTestTables::CountLogged("memory realocate "), 2);
}

// The buffer grown for one large index is let go after it, so the next large index grows it again.
TEST_F(PlayFileLoaderTest, ABufferGrownForALargeIndexIsLetGoAfterIt) {
    Archive({File("20261216120005000", kLargeIndex)});
    const std::filesystem::path folder = Data() / "20261216" / "12";
    std::filesystem::copy_file(folder / "20261216120005000.ssa", folder / "20261216120010000.ssa");
    m_loader->AddNode(BaseString("n"));
    m_loader->SetPlayPosition(PlayTime("120003000"), true, 0);
    Steps(5);
    m_loader->SetPlayPosition(PlayTime("120008000"), true, 0);
    Steps(5);
    const std::string grown =
        "m_fileBufferSize = \t" + std::to_string(DataStart(folder / "20261216120005000.ssa") + 1048576);
    EXPECT_EQ(PlayTestTables::CountLogged("memory realocate ", grown), 2);
    // The copy holds the frames of the first period.
    EXPECT_EQ(Count("n", "120005000", "120010000"), 5);
}

// A file longer than the size limit (here 16 MB, a sparse file of 20 MB with a valid head and
// index) is refused unread, counts as loaded and is not looked at again; its neighbour loads.
TEST_F(PlayFileLoaderTest, AFileOverTheSizeLimitIsRefusedUnread) {
    platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\Tarq\\" + BaseProgramName() + "\\conf")
        .WriteDword("playFileSizeLimitMB", 16);
    m_loader = MakeLoader();
    Archive({File("20261216120000000"), File("20261216120005000")});
    const std::filesystem::path huge = Data() / "20261216" / "12" / "20261216120005000.ssa";
    std::filesystem::resize_file(huge, 20u << 20);
    m_loader->AddNode(BaseString("n"));
    m_loader->LoadNow(PlayTime("120004000"), true, 2500);
    EXPECT_EQ(Count("n", "120000000", "120005000"), 5);
    EXPECT_EQ(Count("n", "120005000", "120010000"), 0);
    EXPECT_EQ(PlayTestTables::CountLogged("record file refused", "file too large"), 1);
    EXPECT_EQ(PlayTestTables::CountLogged("memory realocate "), 0);
    m_loader->LoadNow(PlayTime("120006000"), true, 0);
    EXPECT_EQ(PlayTestTables::CountLogged("record file refused", "file too large"), 1);
}

TEST_F(PlayFileLoaderTest, FramesFartherThanNinePointOneSecondsAreDropped) {
    Archive({File("20261216120000000"), File("20261216120005000")});
    m_loader->AddNode(BaseString("n"));
    m_loader->LoadNow(PlayTime("120004000"), true, 2500);
    ASSERT_EQ(Count("n", "120000000", "120010000"), 10);
    m_loader->SetPlayPosition(PlayTime("120014100"), true, 0);  // keeps [12:00:05.000, 12:00:23.200]
    Steps(1);
    EXPECT_EQ(Count("n", "120000000", "120010000"), 5);
    m_loader->SetPlayPosition(PlayTime("120014101"), true, 0);
    Steps(1);
    EXPECT_EQ(Count("n", "120000000", "120010000"), 4);
}

// A missing file of a period that ended more than 15 s ago counts as loaded; a newer one is looked
// for again, at most once a second, until it appears. Neither is an error.
TEST_F(PlayFileLoaderTest, AMissingRecentFileIsLookedForAgainUntilItAppears) {
    m_loader->AddNode(BaseString("n"));
    m_loader->now = PlayTime("120020001");  // the period [12:00:00, 12:00:05) ended 15.001 s ago
    m_loader->SetPlayPosition(PlayTime("120000000"), true, 0);
    Steps(1);
    Archive({File("20261216120000000")});
    Advance(2000);
    Steps(4);
    EXPECT_FALSE(Holds("n", "20261216120000000"));

    std::filesystem::remove_all(Data());
    m_loader = MakeLoader();
    m_loader->AddNode(BaseString("n"));
    m_loader->now = PlayTime("120019999");
    m_loader->SetPlayPosition(PlayTime("120000000"), true, 0);
    Steps(1);
    Archive({File("20261216120000000")});
    Advance(999);
    Steps(4);
    EXPECT_FALSE(Holds("n", "20261216120000000")) << "looked for again within a second";
    Advance(1);
    Steps(3);
    EXPECT_TRUE(Holds("n", "20261216120000000"));
    EXPECT_EQ(PlayTestTables::CountLogged("/string/service/play/fileReadError"), 0);
}

// A zero-length file (being made) is reported once while its period is looked at and tried again
// once a second; once written it loads.
TEST_F(PlayFileLoaderTest, AZeroLengthFileIsReportedOnceAndTriedOnceASecond) {
    Archive({File("20261216120005000", ", \"fault\": \"empty\"")});
    m_loader->AddNode(BaseString("n"));
    m_loader->SetPlayPosition(PlayTime("120003000"), true, 0);
    Steps(30);
    EXPECT_EQ(PlayTestTables::CountLogged("illegal sequence"), 1);
    Archive({File("20261216120005000")});
    Advance(500);
    Steps(5);
    EXPECT_FALSE(Holds("n", "20261216120005000"));
    Advance(500);
    Steps(3);
    EXPECT_TRUE(Holds("n", "20261216120005000"));
    EXPECT_EQ(PlayTestTables::CountLogged("illegal sequence"), 1);
}

// Faulty files from the generator: the sound entries before the fault are stored, each refusal is
// logged, nothing is read outside the file.
TEST_F(PlayFileLoaderTest, ACorruptFileDeliversItsSoundEntriesAndLogsEachRefusal) {
    struct Case {
        const char* fault;
        int stored;
        const char* text;
        const char* text2;
    };
    const std::vector<Case> cases = {
        {"cut", 5, "index entry refused", "datum outside the file"},
        {"offset_past_end", 5, "index entry refused", "datum outside the file"},
        {"datanum_above", 6, "record file refused", "dataNum differs from the index"},
        {"long_field", 3, "index entry refused", "field too long"},
        {"no_blank", 3, "index entry refused", "bad index entry"},
        {"size_zero", 5, "invalid Data size ", " = \t0"},
        {"size_too_large", 5, "invalid Data size ", " = \t4194305"},
        {"empty", 0, "record file refused", "file shorter than the header area"},
        {"start_below", 0, "record file refused", "index area outside the file"},
        {"start_past_end", 0, "record file refused", "index area outside the file"},
        {"no_zero", 0, "record file refused", "bad header text"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(Data());
        Archive({File("20261216120000000", std::string(", \"nodes\": [\"a\", \"b\"], \"frames\": 3, \"fault\": \"") +
                                               c.fault + "\"")});
        PlayTestTables::Recorder().Clear();
        m_loader = MakeLoader();
        m_loader->AddNode(BaseString("a"));
        m_loader->AddNode(BaseString("b"));
        m_loader->LoadNow(PlayTime("120001000"), true, 0);
        EXPECT_EQ(Count("a", "120000000", "120005000") + Count("b", "120000000", "120005000"), c.stored) << c.fault;
        EXPECT_EQ(PlayTestTables::CountLogged(c.text, c.text2), 1) << c.fault;
        if (c.stored < 3) continue;
        // The sound entries are those of the index's start.
        EXPECT_EQ(Count("a", "120000000", "120005000"), 3) << c.fault;
    }
}

TEST_F(PlayFileLoaderTest, MakeMessageRebuildsTheRecordedPacket) {
    Archive({File("20261216120000000", ", \"frames\": 1, \"payload\": 3")});
    m_loader->AddNode(BaseString("n"));
    m_loader->LoadNow(PlayTime("120001000"), true, 0);
    TarqMessage message(0, 0, kHandleReference);
    ASSERT_EQ(m_loader->GetMessageAt(BaseString("n"), PlayTime("120000000"), message), 0);
    UtilValues values = message.GetValues();
    EXPECT_STREQ(values.GetStringPtr("/command"), "DATA");
    EXPECT_STREQ(values.GetStringPtr("/interface"), "stream.video.jpeg");
    EXPECT_STREQ(values.GetStringPtr("/param/time"), "20261216120000000");
    EXPECT_STREQ(values.GetStringPtr("/param/camera"), "n");
    BaseMemoryBlock data = message.GetData();
    ASSERT_EQ(data.GetSize(), 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.GetData()), 3), std::string("\0\1\2", 3));
    BaseTime at;
    EXPECT_EQ(m_loader->GetNearMessage(BaseString("n"), PlayTime("115959000"), 1000, true, at, message), 0);
    EXPECT_EQ(m_loader->GetNearMessage(BaseString("n"), PlayTime("115959000"), 999, true, at, message), -1);
    EXPECT_EQ(m_loader->GetMessageAt(BaseString("n"), PlayTime("120000001"), message), -1);
}

// A header longer than 1024 bytes (up to the header block's 2048) is rebuilt whole; a datum with no
// second line feed within 2048 bytes does not decode.
TEST_F(PlayFileLoaderTest, MakeMessageTakesHeadersUpToTheHeaderBlock) {
    struct Case {
        std::string datum;
        int result;
        int payload;
    };
    const std::string longParam = "SSP/1.0 DATA stream.video.jpeg note=\"" + std::string(1500, 'x') + "\"\r\n length=2\r\nab";
    const std::string noEnd = "SSP/1.0 DATA stream.video.jpeg note=\"" + std::string(2100, 'x') + "\"\r\n length=2\r\nab";
    for (const Case& c : {Case{longParam, 0, 2}, Case{noEnd, -1, 0}}) {
        BaseMemoryBlock datum(static_cast<int>(c.datum.size()), 0, kHandleReference);
        std::copy(c.datum.begin(), c.datum.end(), datum.GetTop());
        datum.SetData(datum.GetTop(), static_cast<int>(c.datum.size()));
        TarqMessage message(0, 0, kHandleReference);
        ASSERT_EQ(m_loader->MakeMessage(datum, message), c.result) << c.datum.size();
        if (c.result == 0) {
            EXPECT_EQ(message.GetData().GetSize(), c.payload);
        }
    }
    BaseMemoryBlock none;
    TarqMessage message(0, 0, kHandleReference);
    EXPECT_EQ(m_loader->MakeMessage(none, message), -1);
    EXPECT_EQ(PlayTestTables::CountLogged("memory error"), 1);
}

// Files written by the recording program's writer, in a process of its own, read back: every datum
// that the independent checker finds is rebuilt with its payload.
TEST_F(PlayFileLoaderTest, FilesOfTheRealWriterAreReadBack) {
    platform::ChildProcess writer;
    platform::ChildProcess::Options options;
    options.environment = {{"TARQ_ROOT", m_tables.Root().string()}};
    ASSERT_TRUE(writer.Start({REC_WRITER_RUN, "C:\\DATA", "15", "2000", "700", "0"}, options));
    ASSERT_EQ(writer.Wait(120000), 0);
    platform::ChildProcess checker;
    options.captureOutput = true;
    ASSERT_TRUE(checker.Start({"/usr/bin/python3", RECORD_FILE_CHECK, Data().string()}, options));
    ASSERT_EQ(checker.Wait(120000), 0) << checker.Output();
    std::istringstream lines(checker.Output());
    int checked = 0;
    for (std::string line; std::getline(lines, line); ++checked) {
        std::istringstream fields(line);
        std::string file, node, time, payloadHex;
        fields >> file >> node >> time >> payloadHex;
        m_loader->AddNode(BaseString(node.c_str()));
        m_loader->LoadNow(PlayTime(time), true, 0);
        TarqMessage message(0, 0, kHandleReference);
        ASSERT_EQ(m_loader->GetMessageAt(BaseString(node.c_str()), PlayTime(time), message), 0) << line;
        BaseMemoryBlock data = message.GetData();
        std::string hex;
        for (int i = 0; i < data.GetSize(); ++i) {
            static const char digits[] = "0123456789abcdef";
            hex += digits[data.GetData()[i] >> 4];
            hex += digits[data.GetData()[i] & 15];
        }
        EXPECT_EQ(hex, payloadHex) << line;
    }
    // Two nodes, ten frames a second each: 15 s hold at least one five-second period.
    EXPECT_GE(checked, 50);
}

// The loader thread loads in the background once started, and a stopped loader stays stopped.
TEST_F(PlayFileLoaderTest, TheLoaderThreadLoadsAheadOnceStarted) {
    Archive({File("20261216120005000")});
    m_loader->AddNode(BaseString("n"));
    m_loader->SetPlayPosition(PlayTime("120003000"), true, 0);
    m_loader->Start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Holds("n", "20261216120005000") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(Holds("n", "20261216120005000"));
    m_loader->Stop();
    // Stopped: a new position is not loaded by the thread.
    Archive({File("20261216120015000")});
    m_loader->SetPlayPosition(PlayTime("120013000"), true, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(Holds("n", "20261216120015000"));
}

}  // namespace
