/*
 * Checks the record reader against bytes spelled out by hand and against files made from the
 * library's own texts. Fixture holds the parts of the hand-made file, which a test may change
 * before Bytes() joins them. Put writes the result below the machine root, the reader opens it
 * there, and Accepted fetches each accepted datum through ReadDatum, so index and data are
 * compared together. The rows of kRefusals drive the damaged files, each naming the fault and the
 * entries that must survive it.
 */
#include "programs/record/RecordFileReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/HostPath.h"
#include "platform/testing/ScopedMachineRoot.h"
#include "programs/record/RecordPeriod.h"
#include "programs/record/testing/RecordTestTables.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A record file put together by hand from its parts: three data of two nodes. It shares no code
// with the library; its texts are the oracle of what the library reads and writes.
const std::string kNodeA = "audio[0]/unit[1]/ch[0]";
const std::string kNodeV = "video[0]/unit[1]/ch[0]";
const std::string kDatum0 = "SSP/1.0 DATA stream.audio.g711.out stamp=7\r\n length=3\r\nabc";
// The s suffix keeps the payload's zero byte: without it the string would end there, at 72 bytes
// instead of the 74 that the index names.
const std::string kDatum1 = "SSP/1.0/2 DATA stream.video.jpeg time=\"20240710120005000\"\r\n length=4\r\n\xff\xd8\x00\xd9"s;
const std::string kDatum2 = "SSP/1.0/2 DATA stream.video.jpeg time=\"20240710120009990\"\r\n length=2\r\n\r\n";
// The leading comma is the header's fifth one, which Parse demands; an empty legend removes it too
// and so makes the header unreadable.
const std::string kLegend = ",#version,dataNum,dataStartAddress,firstDataTime,lastDataTime#";

// The defaults make a sound file of 4441 bytes: 4096 of header area, 141 of index (46 + 47 + 48)
// and 204 of data (58 + 74 + 72).
struct Fixture {
    std::string version = "version1.0";
    std::string dataNum = "3";
    std::string dataStart;  // empty: 4096 + the index length
    std::string first = "20240710120005000";
    std::string last = "20240710120009990";
    std::string legend = kLegend;
    std::string rawHeaderArea;  // when set, the whole header area
    std::string index = "audio[0]/unit[1]/ch[0],20240710120005000,58,0 "
                        "video[0]/unit[1]/ch[0],20240710120005000,74,58 "
                        "video[0]/unit[1]/ch[0],20240710120009990,72,132 ";
    std::string data = kDatum0 + kDatum1 + kDatum2;
    size_t cut = 0;  // bytes taken off the end of the file

    // The address follows the index length unless a test sets it (4096 + 141 = 4237 by default),
    // so a changed entry does not also misplace the data. The cut comes last, so the header still
    // describes the uncut file.
    std::string Bytes() const {
        std::string area = rawHeaderArea;
        if (area.empty()) {
            area = version + ',' + dataNum + ',' +
                   (dataStart.empty() ? std::to_string(4096 + index.size()) : dataStart) + ',' + first + ',' +
                   last + legend;
            area.resize(4096, '\0');
        }
        const std::string file = area + index + data;
        return file.substr(0, file.size() - cut);
    }
};

struct Entry {
    std::string node, time;
    int64_t size, offset;
    std::string datum;
};

const std::vector<Entry> kFixtureEntries = {
    {kNodeA, "20240710120005000", 58, 0, kDatum0},
    {kNodeV, "20240710120005000", 74, 58, kDatum1},
    {kNodeV, "20240710120009990", 72, 132, kDatum2},
};

std::string Text(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

std::span<const uint8_t> Span(const std::string& bytes) {
    return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

class RecordFileReaderTest : public ::testing::Test {
protected:
    // Writes the bytes to the Windows-style path below the machine root; answers the path.
    BaseString Put(const std::string& windowsPath, const std::string& bytes) {
        const fs::path host = platform::HostPath(windowsPath);
        fs::create_directories(host.parent_path());
        // The stream is a temporary, closed at the end of the statement, so the bytes are written
        // out before the reader opens the path. A file already there is emptied first, so table
        // rows can share one path.
        std::ofstream(host, std::ios::binary) << bytes;
        return BaseString(windowsPath);
    }

    // Every entry that the reader accepted, with the datum read back from the file.
    std::vector<Entry> Accepted(RecordFileReader& reader) {
        std::vector<Entry> entries;
        for (const RecordIndexEntry& e : reader.Entries()) {
            BaseMemoryBlock block;
            EXPECT_EQ(reader.ReadDatum(e, block), RecordFault::kNone);
            entries.push_back({e.node.ToStdString(), e.time.ToStdString(), e.size, e.offset,
                               std::string(reinterpret_cast<const char*>(block.GetData()),
                                           static_cast<size_t>(block.GetSize()))});
        }
        return entries;
    }

    // Built before the test body and destroyed after its locals, since the BaseString and
    // BaseMemoryBlock values made there need their tables.
    RecordTestTables m_tables;
    platform::ScopedMachineRoot m_root;
};

bool operator==(const Entry& a, const Entry& b) {
    return a.node == b.node && a.time == b.time && a.size == b.size && a.offset == b.offset && a.datum == b.datum;
}

// GoogleTest calls this for failure messages. The datum is left out, as it can be 4194304 bytes
// long; unequal entries that print alike differ in their datum.
void PrintTo(const Entry& e, std::ostream* os) { *os << e.node << ',' << e.time << ',' << e.size << ',' << e.offset; }

TEST_F(RecordFileReaderTest, ReadsAHandMadeFileFromDiskAndFromMemory) {
    const std::string bytes = Fixture().Bytes();
    RecordFileReader reader;
    ASSERT_EQ(reader.ReadFile(Put("C:\\DATA\\20240710\\12\\20240710120005000.ssa", bytes)), RecordFault::kNone);
    EXPECT_EQ(reader.Header().dataNum, 3);
    EXPECT_EQ(reader.Header().dataStartAddress, 4237);
    EXPECT_EQ(reader.Header().firstDataTime, "20240710120005000");
    EXPECT_EQ(reader.Header().lastDataTime, "20240710120009990");
    EXPECT_EQ(Accepted(reader), kFixtureEntries);
    EXPECT_TRUE(reader.RefusedEntries().empty());
    EXPECT_TRUE(reader.Datum(reader.Entries()[0]).empty());  // the data area stays on disk

    RecordFileReader memory;
    ASSERT_EQ(memory.Read(Span(bytes), bytes.size()), RecordFault::kNone);
    ASSERT_EQ(memory.Entries().size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Text(memory.Datum(memory.Entries()[i])), kFixtureEntries[i].datum);
}

// The file as the writer makes it, from the library's own texts.
std::string WriteWithLibrary(const std::vector<Entry>& data) {
    std::string index, area;
    RecordHeader header;
    header.dataNum = static_cast<int64_t>(data.size());
    // Start values at both extremes, so the first datum replaces them. Comparing texts is enough,
    // as times of 17 digits sort alphabetically in their order in time.
    header.firstDataTime = "99999999999999999";
    header.lastDataTime = "00000000000000000";
    for (const Entry& d : data) {
        RecordIndexEntry entry;
        entry.node = BaseString(d.node);
        entry.time = BaseString(d.time);
        entry.size = static_cast<int64_t>(d.datum.size());
        // Taken before the datum is appended, so it is where the datum begins. The size and offset
        // in the passed Entry are not used.
        entry.offset = static_cast<int64_t>(area.size());
        index += entry.Text().ToStdString();
        area += d.datum;
        if (d.time < header.firstDataTime.ToStdString()) header.firstDataTime = BaseString(d.time);
        if (d.time > header.lastDataTime.ToStdString()) header.lastDataTime = BaseString(d.time);
    }
    // Known only once the index is complete, so the header text is made last though it comes first
    // in the file.
    header.dataStartAddress = 4096 + static_cast<int64_t>(index.size());
    std::string file = header.Text().ToStdString();
    file.resize(4096, '\0');
    return file + index + area;
}

// Compares byte for byte, so a changed separator, blank or legend shows here even if the library
// can still read its own files.
TEST_F(RecordFileReaderTest, TheLibraryTextsMakeTheHandMadeBytes) {
    EXPECT_EQ(WriteWithLibrary(kFixtureEntries), Fixture().Bytes());
}

TEST_F(RecordFileReaderTest, DataWrittenWithTheLibraryTextsComeBackUnchanged) {
    const std::string katakana = "\x83\x4a\x83\x81\x83\x89";  // Shift_JIS bytes in a node name
    std::string largest(4194304, '\0');
    // 7 is odd, so each run of 256 bytes holds every byte value once, the zero byte, CR, LF and
    // blank among them.
    for (size_t i = 0; i < largest.size(); ++i) largest[i] = static_cast<char>(i * 7);
    // The zeros for size and offset are filled in by the loop below. In the second file a later
    // entry has an earlier time, which the reader must accept.
    const std::vector<std::vector<Entry>> files = {
        {{kNodeV, "20240710235955000", 0, 0, "x"}},  // one datum: offset 0, first = last
        {{kNodeA, "20240710235955000", 0, 0, kDatum0},
         {kNodeA, "20240710235955020", 0, 0, "\0\r\n\r\n"s},
         {katakana, "20240710235955000", 0, 0, largest},
         {kNodeV, "20240710235959999", 0, 0, kDatum1}},
    };
    BaseTime at;
    at.SetString("20240710235957300", 1);
    const BaseString path = RecordPeriod::Of(at).FilePath("C:\\DATA");
    // A copy, as sizes and offsets are written into it. In the second file the offsets become 0,
    // 58, 63 and 4194367.
    for (std::vector<Entry> data : files) {
        int64_t offset = 0;
        for (Entry& d : data) {
            d.size = static_cast<int64_t>(d.datum.size());
            d.offset = offset;
            offset += d.size;
        }
        Put(path.ToStdString(), WriteWithLibrary(data));
        RecordFileReader reader;
        ASSERT_EQ(reader.ReadFile(path), RecordFault::kNone);
        EXPECT_EQ(reader.Header().dataNum, static_cast<int64_t>(data.size()));
        EXPECT_EQ(Accepted(reader), data);
        if (data.size() == 1) {
            EXPECT_EQ(reader.Header().firstDataTime, reader.Header().lastDataTime.GetStringPtr());
        }
    }
}

// With no index and no data, dataStartAddress is 4096 and equals the file length, the upper end of
// its allowed range. The header keeps its two times, as their form is still checked.
TEST_F(RecordFileReaderTest, AFileWithoutDataIsSound) {
    Fixture empty;
    empty.dataNum = "0";
    empty.index.clear();
    empty.data.clear();
    RecordFileReader reader;
    EXPECT_EQ(reader.ReadFile(Put("C:\\DATA\\e.ssa", empty.Bytes())), RecordFault::kNone);
    EXPECT_TRUE(reader.Entries().empty());
}

struct Refusal {
    const char* what;
    std::function<void(Fixture&)> craft;
    RecordFault fault;
    // These count positions in the crafted index, but accepted counts positions in
    // kFixtureEntries. They part when a doubled blank adds an empty entry 1: it is refused, while
    // fixture entries 0, 1 and 2 are accepted.
    std::vector<int64_t> refused;  // numbers of the refused entries
    std::vector<size_t> accepted;  // the fixture's entries still read whole
};

// Changes the first match only, so the text must be unique to the entry meant. If it is absent,
// replace gets npos and throws std::out_of_range instead of leaving the fixture sound.
void Replace(std::string& text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
}

// Faults of the header area and of the index's place leave both lists empty. Limits are tried one
// step outside: a file of 4095 bytes, an address of 4095 or 4442, a size of 4194305. Cutting one
// byte leaves 4440, while the third datum ends at 4237 + 132 + 72 = 4441. An offset of 18 nines
// has a valid form and fails on range; one of 19 digits fails on form.
const std::vector<Refusal> kRefusals = {
    {"shorter than the header area", [](Fixture& f) { f.cut = f.Bytes().size() - 4095; },
     RecordFault::kShortFile, {}, {}},
    {"no zero byte in the header area", [](Fixture& f) { f.rawHeaderArea = std::string(4096, '1'); },
     RecordFault::kBadHeader, {}, {}},
    {"another version", [](Fixture& f) { f.version = "version2.0"; }, RecordFault::kBadHeader, {}, {}},
    {"negative dataNum", [](Fixture& f) { f.dataNum = "-3"; }, RecordFault::kBadHeader, {}, {}},
    {"dataNum no number", [](Fixture& f) { f.dataNum = "3x"; }, RecordFault::kBadHeader, {}, {}},
    {"dataStartAddress no number", [](Fixture& f) { f.dataStart = " 4237"; }, RecordFault::kBadHeader, {}, {}},
    {"time of 16 digits", [](Fixture& f) { f.first = "2024071012000500"; }, RecordFault::kBadHeader, {}, {}},
    {"no legend", [](Fixture& f) { f.legend = ""; }, RecordFault::kBadHeader, {}, {}},
    {"index before the header area ends", [](Fixture& f) { f.dataStart = "4095"; },
     RecordFault::kIndexOutsideFile, {}, {}},
    {"index beyond the end", [](Fixture& f) { f.dataStart = std::to_string(f.Bytes().size() + 1); },
     RecordFault::kIndexOutsideFile, {}, {}},
    {"last entry without its blank",
     [](Fixture& f) { f.index.pop_back(); },
     RecordFault::kBadEntry, {2}, {0, 1}},
    {"three fields", [](Fixture& f) { Replace(f.index, "000,58,0 ", "000,58 "); }, RecordFault::kBadEntry, {0}, {1, 2}},
    {"five fields", [](Fixture& f) { Replace(f.index, "000,58,0 ", "000,58,0,1 "); }, RecordFault::kBadEntry, {0}, {1, 2}},
    {"CR in a node", [](Fixture& f) { Replace(f.index, "audio[0]", "aud\rio[0]"); }, RecordFault::kBadEntry, {0}, {1, 2}},
    {"NUL in a node", [](Fixture& f) { Replace(f.index, "audio[0]", "aud\0io[0]"s); }, RecordFault::kBadEntry, {0}, {1, 2}},
    {"time of 18 digits", [](Fixture& f) { Replace(f.index, "20240710120009990", "202407101200099900"); },
     RecordFault::kBadEntry, {2}, {0, 1}},
    {"size no number", [](Fixture& f) { Replace(f.index, ",74,", ",7a,"); }, RecordFault::kBadEntry, {1}, {0, 2}},
    {"signed offset", [](Fixture& f) { Replace(f.index, ",74,58 ", ",74,+58 "); }, RecordFault::kBadEntry, {1}, {0, 2}},
    {"offset of 19 digits", [](Fixture& f) { Replace(f.index, ",74,58 ", ",74,1000000000000000000 "); },
     RecordFault::kBadEntry, {1}, {0, 2}},
    {"an empty entry", [](Fixture& f) { Replace(f.index, ",58,0 ", ",58,0  "); }, RecordFault::kBadEntry, {1}, {0, 1, 2}},
    {"size 0", [](Fixture& f) { Replace(f.index, ",74,58 ", ",0,58 "); }, RecordFault::kSizeOutOfRange, {1}, {0, 2}},
    {"size above 4194304", [](Fixture& f) { Replace(f.index, ",74,58 ", ",4194305,58 "); },
     RecordFault::kSizeOutOfRange, {1}, {0, 2}},
    {"datum one byte beyond the end", [](Fixture& f) { f.cut = 1; }, RecordFault::kDatumOutsideFile, {2}, {0, 1}},
    {"offset far beyond the end", [](Fixture& f) { Replace(f.index, ",74,58 ", ",74,999999999999999999 "); },
     RecordFault::kDatumOutsideFile, {1}, {0, 2}},
    {"dataNum above the entries", [](Fixture& f) { f.dataNum = "4"; }, RecordFault::kCountMismatch, {}, {0, 1, 2}},
    {"dataNum below the entries", [](Fixture& f) { f.dataNum = "2"; }, RecordFault::kCountMismatch, {}, {0, 1, 2}},
};

TEST_F(RecordFileReaderTest, EveryRangeCheckRefusesACraftedFile) {
    for (const Refusal& r : kRefusals) {
        SCOPED_TRACE(r.what);
        Fixture fixture;
        r.craft(fixture);
        const std::string bytes = fixture.Bytes();
        RecordFileReader reader;
        EXPECT_EQ(reader.ReadFile(Put("C:\\DATA\\crafted.ssa", bytes)), r.fault);
        std::vector<int64_t> refused;
        for (const RecordFileReader::RefusedEntry& e : reader.RefusedEntries()) {
            // A row damages entries in one way only, so each refused entry has the fault answered
            // for the file. On a count mismatch no entry is refused and the loop does not run.
            EXPECT_EQ(e.fault, r.fault);
            refused.push_back(e.number);
        }
        EXPECT_EQ(refused, r.refused);
        // The entries that pass are still there, and still read whole.
        std::vector<Entry> accepted;
        for (size_t i : r.accepted) accepted.push_back(kFixtureEntries[i]);
        EXPECT_EQ(Accepted(reader), accepted);
    }
}

TEST_F(RecordFileReaderTest, RefusesWhatIsNoFileAndBytesThatEndBeforeTheIndex) {
    RecordFileReader reader;
    EXPECT_EQ(reader.ReadFile("C:\\DATA\\missing.ssa"), RecordFault::kCannotOpen);
    // Makes folder.ssa the parent folder of x, so the path read next exists but is no regular
    // file.
    Put("C:\\DATA\\folder.ssa\\x", "");
    EXPECT_EQ(reader.ReadFile("C:\\DATA\\folder.ssa"), RecordFault::kCannotOpen);
    BaseMemoryBlock block;
    EXPECT_EQ(reader.ReadDatum(RecordIndexEntry(), block), RecordFault::kCannotRead);

    const std::string bytes = Fixture().Bytes();
    // One byte short of dataStartAddress 4237, with the full file length passed: the address fits
    // the file, but the last index byte is not held.
    EXPECT_EQ(reader.Read(Span(bytes).first(4236), bytes.size()), RecordFault::kIndexNotHeld);
    EXPECT_TRUE(reader.Entries().empty());
}

TEST(RecordIndexEntryTest, CarriesEveryNodeNameButThoseWithItsSeparators) {
    struct Case {
        std::string node;
        bool carriable;
    };
    // The zero byte needs the s suffix: without it the name would be just "a", which can be
    // carried.
    for (const Case& c : {Case{"video[0]/unit[1]/ch[0]", true}, Case{"", true}, Case{"\x83\x4a\x83\x81", true},
                          Case{"a,b", false}, Case{"a b", false}, Case{"a\rb", false}, Case{"a\nb", false},
                          Case{"a\0b"s, false}})
        EXPECT_EQ(RecordIndexEntry::IsCarriableNode(c.node), c.carriable) << c.node;
}

}  // namespace
