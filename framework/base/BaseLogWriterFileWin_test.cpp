/*
 * Writes through real file sinks under a scoped machine root, then reads the daily files back with
 * a separate parser and compares them field by field. The fixture registers the sink in slot 1, so
 * BaseLog objects and Sink() reach the same one, and its tests call SetPath before they expect any
 * line. The standalone tests build a sink of their own to check a refused path, a failed open and
 * a change of date.
 */
#include "framework/base/BaseLogWriterFileWin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseRegistryValue.h"
#include "framework/base/testing/BaseLogTestTables.h"
#include "framework/base/testing/BaseTestTables.h"
#include "platform/HostPath.h"
#include "platform/Registry.h"
#include "platform/testing/ScopedMachineRoot.h"
#include "platform/testing/ScopedTimeZone.h"
#include "platform/ThreadId.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogFolder = "C:\\ProgramData\\Korrin\\Tarq\\log\\";

// One line of a daily log file, taken apart by a parser of its own.
struct Line {
    int year, month, day, hour, minute, second, milliseconds;
    std::string levelWord;
    // serial is the number1 given to the sink and code its number2.
    int serial, code;
    long threadId;
    std::string text, text2;
    // The whole line without its line feed, kept for failure traces.
    std::string raw;
};

// Every line of the file; a line that does not have the format fails the test.
std::vector<Line> ParseFile(const fs::path& file) {
    // The level word may be empty, as it is for level 9, and serial and code may be negative. The
    // first text may not hold a tab but the second may, because a logger appends a value to it
    // behind a tab: "B", tab, "34" is one field here.
    static const std::regex kLine(
        R"(^(\d{4})/(\d{2})/(\d{2})\t(\d{2}):(\d{2}):(\d{2})\t([ \d]{4})\t\[([A-Z]*)\]\t(-?\d+)\t(-?\d+)\t(\d+)\t([^\t\n]*)\t([^\n]*)$)");
    std::ifstream in(file, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Line> lines;
    size_t start = 0;
    while (start < content.size()) {
        const size_t end = content.find('\n', start);
        // Each entry ends in a line feed, so a rest without one is a partly written line.
        if (end == std::string::npos) {
            ADD_FAILURE() << "unterminated last line: " << content.substr(start);
            break;
        }
        const std::string raw = content.substr(start, end - start);
        // Moved on before the match, so that the continue after a malformed line goes to the next
        // line instead of reading the same one again.
        start = end + 1;
        std::smatch m;
        if (!std::regex_match(raw, m, kLine)) {
            ADD_FAILURE() << "malformed line: " << raw;
            continue;
        }
        // std::stoi skips leading blanks, so padded milliseconds such as "   7" become 7. The lost
        // padding is what the rebuild below checks.
        Line line{std::stoi(m[1]),
                  std::stoi(m[2]),
                  std::stoi(m[3]),
                  std::stoi(m[4]),
                  std::stoi(m[5]),
                  std::stoi(m[6]),
                  std::stoi(m[7]),
                  m[8],
                  std::stoi(m[9]),
                  std::stoi(m[10]),
                  std::stol(m[11]),
                  m[12],
                  m[13],
                  raw};
        // Rebuild the line from its fields: the widths and padding must be exact.
        std::ostringstream rebuilt;
        // The fill changes from '0' to a blank just before the milliseconds, since the sink pads
        // those with blanks and the date and time with zeros. std::setw holds for one output only
        // and is therefore repeated for each field.
        rebuilt << std::setfill('0') << std::setw(4) << line.year << '/' << std::setw(2) << line.month << '/'
                << std::setw(2) << line.day << '\t' << std::setw(2) << line.hour << ':' << std::setw(2)
                << line.minute << ':' << std::setw(2) << line.second << '\t' << std::setfill(' ')
                << std::setw(4) << line.milliseconds << "\t[" << line.levelWord << "]\t" << line.serial
                << '\t' << line.code << '\t' << line.threadId << '\t' << line.text << '\t' << line.text2;
        EXPECT_EQ(rebuilt.str(), raw);
        EXPECT_LT(line.milliseconds, 1000);
        lines.push_back(line);
    }
    return lines;
}

// Formats t in the local time zone in force at the call, so a test that switches the zone gets
// that zone's date.
std::string LocalDate(std::time_t t, const char* format) {
    std::tm fields{};
    localtime_r(&t, &fields);
    char text[32];
    std::strftime(text, sizeof text, format, &fields);
    return text;
}

// Stores a level under the logger's name. The tests do this before they give a logger that name.
void SetRegistryLevel(const char* name, uint32_t level) {
    platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\TARQ\\" + BaseProgramName() + "\\log")
        .WriteDword(name, level);
}

// The members are built in order: machine root, tables, then the entry that registers the sink in
// slot 1. Destruction runs the other way round, so the entry goes before the tables and the root.
class BaseLogWriterFileWinTest : public ::testing::Test {
protected:
    platform::ScopedMachineRoot m_root;
    BaseTestTables m_tables;
    BaseLogTestTables m_logTables;
    BaseFactoryEntry<BaseLogWriterFileWin> m_fileEntry{false, 0, 1, 0};

    // Opening a log file does not create its folder, as the retry test below shows, so the folder
    // has to exist before the first entry.
    BaseLogWriterFileWinTest() { EXPECT_TRUE(platform::CreateFolderPath(kLogFolder)); }

    static std::string Prefix() { return kLogFolder + BaseProgramName() + "-"; }
    static BaseLogWriter& Sink() { return *BaseLogWriterFactory::Instance()->GetPrototype(1); }
    fs::path LogDir() const { return platform::HostPath(kLogFolder); }
    // The name the sink must arrive at for time t, put together without its help: program name,
    // hyphen, date and ".log".
    fs::path TodaysFile(std::time_t t) const {
        return LogDir() / (BaseProgramName() + "-" + LocalDate(t, "%Y%m%d") + ".log");
    }
    // Directory iteration has no specified order. The callers expect no file or exactly one, so
    // the result is not sorted.
    std::vector<fs::path> Files() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(LogDir())) files.push_back(entry.path());
        return files;
    }
};

TEST_F(BaseLogWriterFileWinTest, FileNameAndEveryLineMatchTheFormat) {
    ASSERT_TRUE(Sink().SetPath(Prefix().c_str(), 0, 0, 0));
    // Level 9 has no word. The default limit of 5 would filter it, so the registry has to raise
    // the limit for this logger.
    SetRegistryLevel("Nine", 9);
    const auto before = std::chrono::system_clock::now();
    BaseLog log;
    log.SetName("Format");
    log.Info(3, "first", "second");
    log.Warn(12, "A", "B", 34);
    BaseLog nine;
    nine.SetName("Nine");
    nine.Log(9, -4, "", "");
    const auto after = std::chrono::system_clock::now();

    const std::time_t t = std::chrono::system_clock::to_time_t(before);
    ASSERT_EQ(Files(), std::vector<fs::path>{TodaysFile(t)});
    const std::vector<Line> lines = ParseFile(TodaysFile(t));
    // Three entries, plus one name line for each of the two loggers.
    ASSERT_EQ(lines.size(), 5u);
    const long tid = static_cast<long>(platform::CurrentThreadId());
    struct Expected {
        const char* word;
        int code;
        const char* text;
        const char* text2;
    };
    const Expected expected[] = {{"INFO", 0, "log name = ", "Format"},
                                 {"INFO", 3, "first", "second"},
                                 {"WARN", 12, "A", "B\t34"},
                                 {"INFO", 0, "log name = ", "Nine"},
                                 {"", -4, "", ""}};
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].raw);
        EXPECT_EQ(lines[i].levelWord, expected[i].word);
        EXPECT_EQ(lines[i].code, expected[i].code);
        EXPECT_EQ(lines[i].text, expected[i].text);
        EXPECT_EQ(lines[i].text2, expected[i].text2);
        EXPECT_EQ(lines[i].threadId, tid);
        // The stamp lies between the clock readings around the calls.
        std::tm fields{};
        fields.tm_year = lines[i].year - 1900;
        fields.tm_mon = lines[i].month - 1;
        fields.tm_mday = lines[i].day;
        fields.tm_hour = lines[i].hour;
        fields.tm_min = lines[i].minute;
        fields.tm_sec = lines[i].second;
        // A negative value lets mktime work out whether daylight saving time applied to the local
        // stamp.
        fields.tm_isdst = -1;
        const auto stamp = std::chrono::system_clock::from_time_t(std::mktime(&fields)) +
                           std::chrono::milliseconds(lines[i].milliseconds);
        // The stamp holds whole milliseconds, so the lower bound is cut to them as well: with
        // before at 10.0007 s, a stamp of 10.000 s is still in order.
        EXPECT_GE(stamp, std::chrono::time_point_cast<std::chrono::milliseconds>(before));
        EXPECT_LE(stamp, after);
    }
    // A logger's name line and its entries share one serial number, and the two loggers have
    // different ones.
    EXPECT_EQ(lines[1].serial, lines[0].serial);
    EXPECT_EQ(lines[2].serial, lines[0].serial);
    EXPECT_EQ(lines[4].serial, lines[3].serial);
    EXPECT_NE(lines[3].serial, lines[0].serial);
}

// Loud is raised to 7 and Quiet lowered to 2, while Normal has no registry value and stays at the
// default of 5.
TEST_F(BaseLogWriterFileWinTest, RegistryLevelsSwitchEntriesOnAndOff) {
    ASSERT_TRUE(Sink().SetPath(Prefix().c_str(), 0, 0, 0));
    SetRegistryLevel("Loud", 7);
    SetRegistryLevel("Quiet", 2);
    const std::time_t t = std::time(nullptr);
    {
        // The inner scope ends the loggers before the file is read, because "destruct" is written
        // only when a logger goes.
        BaseLog loud, quiet, normal;
        loud.SetName("Loud");
        quiet.SetName("Quiet");
        normal.SetName("Normal");
        for (int level = 1; level <= 7; ++level) {
            loud.Log(level, level, "entry", "Loud");
            quiet.Log(level, level, "entry", "Quiet");
            normal.Log(level, level, "entry", "Normal");
        }
    }
    std::map<std::string, std::vector<std::string>> byName;  // what each logger wrote
    for (const Line& line : ParseFile(TodaysFile(t))) {
        // The name line also has the logger's name as its second text and would otherwise count as
        // an extra INFO entry.
        if (line.text == "log name = ") continue;
        // text2 is the logger's name both in its entries and in its "destruct" line.
        byName[line.text2].push_back(line.text == "destruct" ? "destruct" : line.levelWord);
    }
    EXPECT_EQ(byName["Loud"], (std::vector<std::string>{"FATAL", "ERROR", "WARN", "EVENT", "INFO", "DEBUG",
                                                        "TRACE", "destruct"}));
    // Quiet and Normal end without "destruct", because that line has level 6 and their limits are
    // 2 and 5.
    EXPECT_EQ(byName["Quiet"], (std::vector<std::string>{"FATAL", "ERROR"}));
    EXPECT_EQ(byName["Normal"], (std::vector<std::string>{"FATAL", "ERROR", "WARN", "EVENT", "INFO"}));
}

// Sixteen threads with 300 entries each and the one name line of the shared logger must give 4801
// well-formed lines.
TEST_F(BaseLogWriterFileWinTest, SixteenThreadsNeverTearOrInterleaveLines) {
    ASSERT_TRUE(Sink().SetPath(Prefix().c_str(), 0, 0, 0));
    constexpr int kThreads = 16;
    constexpr int kEntries = 300;
    const std::string filler(500, 'x');  // long lines make a torn write visible
    const std::time_t t = std::time(nullptr);
    BaseLog log;
    log.SetName("Threads");
    std::vector<long> threadIds(kThreads);
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n) {
        // n is copied because the loop changes it while the threads run. The other variables are
        // captured by reference and outlive the threads, which are joined below. Each thread
        // writes only its own element of threadIds, so that needs no lock.
        threads.emplace_back([&, n] {
            threadIds[n] = static_cast<long>(platform::CurrentThreadId());
            // n travels as the code and i as the value, so each line shows which thread wrote it
            // and as which of its entries.
            for (int i = 0; i < kEntries; ++i) log.Info(n, "thread" + std::to_string(n), filler, i);
        });
    }
    for (std::thread& thread : threads) thread.join();

    const std::vector<Line> lines = ParseFile(TodaysFile(t));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEntries + 1));
    std::vector<int> next(kThreads, 0);
    for (const Line& line : lines) {
        if (line.text == "log name = ") continue;
        // These two are ASSERT checks because the code is used as an index into threadIds and next
        // below.
        ASSERT_GE(line.code, 0);
        ASSERT_LT(line.code, kThreads);
        EXPECT_EQ(line.text, "thread" + std::to_string(line.code));
        EXPECT_EQ(line.threadId, threadIds[line.code]);
        // Each thread's entries appear whole and in its own order.
        EXPECT_EQ(line.text2, filler + "\t" + std::to_string(next[line.code]));
        ++next[line.code];
    }
    for (int n = 0; n < kThreads; ++n) EXPECT_EQ(next[n], kEntries);
}

TEST_F(BaseLogWriterFileWinTest, EntriesBeforeSetPathAreDroppedAndOnlyTheFirstPathCounts) {
    BaseLog log;
    log.SetName("Early");
    log.Info(1, "lost", "");
    EXPECT_FALSE(Sink().Write(5, 0, 0, "lost too", ""));
    EXPECT_TRUE(Files().empty());

    const std::time_t t = std::time(nullptr);
    ASSERT_TRUE(Sink().SetPath(Prefix().c_str(), 0, 0, 0));
    // The second prefix is accepted but ignored: the one file found below still carries the first.
    EXPECT_TRUE(Sink().SetPath((std::string(kLogFolder) + "other-").c_str(), 0, 0, 0));
    log.Info(2, "kept", "");
    ASSERT_EQ(Files(), std::vector<fs::path>{TodaysFile(t)});
    const std::vector<Line> lines = ParseFile(TodaysFile(t));
    // The dropped first entry already used up the name line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "kept");
}

// The folder is missing at first, so the open fails and the entry is lost. Once the folder exists,
// the same sink opens the file at its next entry without another SetPath.
TEST(BaseLogWriterFileWinStandaloneTest, NullPathIsRefusedAndAFailedOpenIsRetried) {
    platform::ScopedMachineRoot root;
    BaseLogWriterFileWin sink(0);
    EXPECT_FALSE(sink.SetPath(nullptr, 0, 0, 0));
    ASSERT_TRUE(sink.SetPath("C:\\missing\\x-", 0, 0, 0));
    EXPECT_FALSE(sink.Write(5, 1, 2, "dropped", ""));
    ASSERT_TRUE(platform::CreateFolderPath("C:\\missing"));
    EXPECT_TRUE(sink.Write(5, 1, 2, "kept", ""));
    // "x-" is only the start of a file name, so the folder is taken from the host path and the
    // full name is added to it.
    const std::vector<Line> lines = ParseFile(fs::path(platform::HostPath("C:\\missing\\x-")).parent_path() /
                                              ("x-" + LocalDate(std::time(nullptr), "%Y%m%d") + ".log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "kept");
    EXPECT_EQ(lines[0].serial, 1);
    EXPECT_EQ(lines[0].code, 2);
}

// Switching the time zone changes the local date under a living sink, which has the effect of
// midnight passing without the wait.
TEST(BaseLogWriterFileWinStandaloneTest, ANewLocalDateStartsANewFile) {
    platform::ScopedMachineRoot root;
    ASSERT_TRUE(platform::CreateFolderPath("C:\\log"));
    BaseLogWriterFileWin sink(0);
    ASSERT_TRUE(sink.SetPath("C:\\log\\day-", 0, 0, 0));
    // Fourteen hours east and eleven hours west of UTC are never on the same date.
    platform::ScopedTimeZone zone("Pacific/Kiritimati");
    const std::string east = LocalDate(std::time(nullptr), "%Y%m%d");
    ASSERT_TRUE(sink.Write(4, 0, 0, "east", ""));
    zone.Set("Pacific/Pago_Pago");
    const std::string west = LocalDate(std::time(nullptr), "%Y%m%d");
    ASSERT_TRUE(sink.Write(4, 0, 0, "west", ""));
    // Checks the setup: with equal dates both entries would land in one file and the counts below
    // would mean nothing.
    ASSERT_NE(east, west);
    const fs::path folder = platform::HostPath("C:\\log");
    for (const auto& [date, text] : {std::pair{east, "east"}, std::pair{west, "west"}}) {
        const std::vector<Line> lines = ParseFile(folder / ("day-" + date + ".log"));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, text);
        char lineDate[16];
        // The date inside the line has to agree with the one in the file name, since the sink
        // derives both from a single clock reading.
        std::snprintf(lineDate, sizeof lineDate, "%04d%02d%02d", lines[0].year, lines[0].month, lines[0].day);
        EXPECT_EQ(lineDate, date);
    }
}

}  // namespace

namespace {

// The sink appends its texts unchanged, so the escapes expected here are made on the logger's
// side, before the sink is called.
TEST_F(BaseLogWriterFileWinTest, LineBreaksAndControlBytesInTheTextsAreEscapedAndCannotForgeALine) {
    const std::time_t t = std::time(nullptr);
    ASSERT_TRUE(Sink().SetPath(Prefix().c_str(), 0, 0, 0));
    BaseLog log;
    log.SetName("Peer");
    // Written raw, the line break would end the entry and the rest would stand as a line of its
    // own. Escaped, it stays within its entry.
    const std::string forged = "x\r\n2026/01/01 00:00:00    0 [FATAL] 1 0 1 forged";
    const std::string forgedWritten = "x\\r\\n2026/01/01 00:00:00    0 [FATAL] 1 0 1 forged";
    log.Error(1, "token=a\nb", forged.c_str());
    log.Error(2, forged.c_str(), "\x01\x1f\x1b[0m", 7);
    log.Error(3, "C:\\ProgramData \x7f \x80\xff", "plain", 8);
    const std::vector<Line> lines = ParseFile(TodaysFile(t));
    ASSERT_EQ(lines.size(), 4u);  // the name line first
    EXPECT_EQ(lines[1].text, "token=a\\nb");
    EXPECT_EQ(lines[1].text2, forgedWritten);
    EXPECT_EQ(lines[2].text, forgedWritten);
    // Control bytes without a short form become \x and two uppercase digits, 0x1b giving \x1B. The
    // tab in front of the value 7 remains a real tab.
    EXPECT_EQ(lines[2].text2, "\\x01\\x1F\\x1B[0m\t7");
    // The backslash, 0x7f, 0x80 and 0xff come through unchanged.
    EXPECT_EQ(lines[3].text, "C:\\ProgramData \x7f \x80\xff");
    EXPECT_EQ(lines[3].text2, "plain\t8");
}

}  // namespace
