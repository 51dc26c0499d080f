/*
 * Drives the alarm table through request messages and checks the outcome from two sides: the reply
 * left in the message, and the file itself as the Sqlite helper reads it apart from the table
 * object. The fixtures build on each other: the base one supplies a folder, a log and a closed
 * table, the select one adds a known two months' edge of rows, the maintenance one rows around a
 * cut-off plus free pages. A test calls Open, or has its SetUp do so, before it inserts. Result
 * payloads are compared through ParsePayload, so order and structure count as well as values.
 */
#include "programs/database/TarqAlarmTable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/testing/ScopedMachineRoot.h"
#include "programs/database/TarqOleDate.h"
#include "programs/database/testing/AlarmFileTools.h"

namespace {

namespace fs = std::filesystem;
using alarm_file_tools::ParsePayload;
using alarm_file_tools::Sqlite;

// SQLite keeps a CREATE text without its IF NOT EXISTS, and .schema ends each with a semicolon and
// a line break. The column list must therefore match the one in the class letter for letter.
constexpr const char* kSchema =
    "CREATE TABLE alarm(id INTEGER, AlarmNode, LiveNode, UTCTime, LocalTime, CameraName, PoitionName, "
    "AlarmString, Pan, Tilt, Zoom, PreAlarmRecTime, PostAlarmRecTime, PRIMARY KEY(id));\n"
    "CREATE INDEX idx_alm_utc ON alarm(UTCTime);\n";
// Byte order, as the map behind a result row sorts the names: capitals come before small letters,
// so "id" is last although it is the table's first column.
constexpr const char* kColumns =
    "AlarmNode,AlarmString,CameraName,LiveNode,LocalTime,Pan,PoitionName,PostAlarmRecTime,PreAlarmRecTime,"
    "Tilt,"
    "UTCTime,Zoom,id";

// A request message: "/command" "EXECUTE", "/interface", "/header/session" 77 and these params.
TarqMessage Request(const char* word, const std::map<std::string, std::string>& texts,
                    const std::map<std::string, long>& numbers = {}) {
    // The values obtained here refer to the message's own tree, so what is put into them is in the
    // message without a SetValues.
    TarqMessage message(0, 0, kHandleReference);
    UtilValues values = message.GetValues();
    values.PutValue("/command", UtilValue("EXECUTE"));
    values.PutValue("/interface", UtilValue("control.database"));
    values.PutValue("/header/session", UtilValue("77"));
    values.PutValue("/param/command", UtilValue(word));
    for (const auto& [name, text] : texts)
        values.PutValue(("/param/" + name).c_str(), UtilValue(text.c_str()));
    // Numbers go in as numeric values, unlike the texts above, so the table's GetLong reads them
    // without a text form in between.
    for (const auto& [name, number] : numbers) values.PutValue(("/param/" + name).c_str(), UtilValue(number));
    return message;
}

std::string Text(const TarqMessage& message, const char* path) { return message.GetValues().GetText(path); }

std::string Payload(const TarqMessage& message) {
    BaseMemoryBlock data = message.GetData();
    // A reply without a data block gives an empty string, which lets a test check for missing data
    // with empty().
    if (data.IsNull() || data.GetData() == nullptr) return "";
    return std::string(reinterpret_cast<const char*>(data.GetData()), static_cast<size_t>(data.GetSize()));
}

// The 17-digit time text of 2009-01-<day> <hour>:00:00.000.
std::string January(int day, int hour) {
    // Six fixed digits, two for the day, two for the hour and seven zeros down to the
    // milliseconds: day 9, hour 18 gives "20090109180000000". The fixed width makes text order
    // equal to time order.
    char text[32];
    std::snprintf(text, sizeof(text), "200901%02d%02d0000000", day, hour);
    return text;
}

// Gives each test its own machine root and a table that is not yet open. The member order matters:
// the table holds a reference to the log and so must be destroyed before it.
class TarqAlarmTableTest : public ::testing::Test {
protected:
    // Two folder levels that do not exist at first, so CreateDB has to make both.
    fs::path Folder() const { return m_root.Path() / "db" / "sub"; }
    std::string FolderText() const { return Folder().string() + "/"; }
    fs::path File() const { return Folder() / "alarm.db"; }

    // The table made and opened on File().
    void Open() {
        ASSERT_TRUE(TarqAlarmTable::CreateDB(FolderText(), File().string()));
        ASSERT_TRUE(m_table.OpenDB(File().string()));
    }
    // Stores one alarm and checks the reply, so that a failing insert shows up here and not later
    // as a wrong row count.
    void Insert(const std::map<std::string, std::string>& texts,
                const std::map<std::string, long>& numbers = {}) {
        TarqMessage message = Request("insert", texts, numbers);
        ASSERT_TRUE(m_table.InsertDB(message));
        EXPECT_EQ(Text(message, "/command"), "OK.EXECUTE");
    }

    platform::ScopedMachineRoot m_root;
    BaseLog m_log{0, 0, kHandleNewValue};
    TarqAlarmTable m_table{m_log};
};

TEST_F(TarqAlarmTableTest, ANewFileAndAnEmptyOneGetExactlyTheTableAndTheIndex) {
    Open();
    EXPECT_EQ(Sqlite(File(), ".schema"), kSchema);

    const fs::path empty = Folder() / "empty.db";
    // A file of zero bytes is a valid empty database to SQLite, so CreateDB takes its branch for
    // existing files and adds both the table and the index.
    std::ofstream(empty).close();
    ASSERT_TRUE(TarqAlarmTable::CreateDB(FolderText(), empty.string()));
    EXPECT_EQ(Sqlite(empty, ".schema"), kSchema);

    // A database that has the table but lost its index gets the index alone.
    const fs::path partial = Folder() / "partial.db";
    // The table is made from the class's own statement but without the index; the stored row shows
    // later that the table was kept and not made anew.
    ASSERT_TRUE(Sqlite(partial, std::string(TarqAlarmTable::kTableStatement) +
                                    "; INSERT INTO alarm(AlarmNode) VALUES('kept');"));
    ASSERT_TRUE(TarqAlarmTable::CreateDB(FolderText(), partial.string()));
    EXPECT_EQ(Sqlite(partial, ".schema"), kSchema);
    EXPECT_EQ(Sqlite(partial, "SELECT AlarmNode FROM alarm"), "kept\n");
}

// Neither a text file nor a folder may be changed by CreateDB. It answers true for both, and the
// failure appears in OpenDB and in each request after it.
TEST_F(TarqAlarmTableTest, WhatIsNoDatabaseIsLeftAloneAndEveryRequestFails) {
    fs::create_directories(Folder());
    const fs::path text = Folder() / "notes.db";
    std::ofstream(text, std::ios::binary) << "these are notes, not a database\n";
    const fs::path folder = Folder() / "folder.db";
    fs::create_directories(folder);
    for (const fs::path& path : {text, folder}) {
        SCOPED_TRACE(path.string());
        ASSERT_TRUE(TarqAlarmTable::CreateDB(FolderText(), path.string()));
        // The two paths fail at different points: the folder cannot be opened, while the text file
        // opens and fails when the insert is prepared.
        EXPECT_FALSE(m_table.OpenDB(path.string()));
        EXPECT_FALSE(m_table.IsOpen());
        TarqMessage insert = Request("insert", {{"AlarmNode", "a"}});
        EXPECT_FALSE(m_table.InsertDB(insert));
        EXPECT_EQ(Text(insert, "/command"), "ERROR.EXECUTE");
        // The error replies still carry the session, and the select's its query id, so that the
        // asker can match them to a request.
        EXPECT_EQ(Text(insert, "/header/session"), "77");
        TarqMessage select = Request("select", {{"strQueryID", "q"}});
        EXPECT_FALSE(m_table.SelectDB(select));
        EXPECT_EQ(Text(select, "/command"), "ERROR.EXECUTE");
        EXPECT_EQ(Text(select, "/param/QueryID"), "q");
        EXPECT_TRUE(Payload(select).empty());
        // This date is 2009-03-20 03:00 as days and a fraction, 0.125 being three hours. The
        // delete has no connection to run on, so the call fails.
        EXPECT_FALSE(m_table.MaintenanceDB(39892.125, 14));
    }
    std::ifstream in(text, std::ios::binary);
    // Reading the bytes back shows that the attempts to add a table and to open the file wrote
    // nothing into it.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "these are notes, not a database\n");
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(TarqAlarmTableTest, MissingKeysAreStoredAsEmptyTextAndMinusOneAllAsText) {
    Open();
    // Zoom is given as 0 to tell a real zero from a missing number, which is stored as -1.
    Insert({{"AlarmNode", "cam/1"}, {"UTCTime", January(1, 6)}}, {{"Tilt", 12}, {"Zoom", 0}});
    TarqMessage insert = Request("insert", {});
    ASSERT_TRUE(m_table.InsertDB(insert));
    // The reply: interface, session, request word and result, nothing else.
    EXPECT_EQ(Text(insert, "/interface"), "control.database");
    EXPECT_EQ(Text(insert, "/param/command"), "insert");
    EXPECT_EQ(Text(insert, "/header/session"), "77");

    // The columns have no declared type, so SQLite converts nothing: the bound text "-1" stays
    // text, and a missing CameraName is empty text.
    EXPECT_EQ(Sqlite(File(), "SELECT typeof(Pan),Pan,CameraName FROM alarm"), "text|-1|\ntext|-1|\n");
    // The first row keeps the 12 and the 0 it was given; PostAlarmRecTime and all three numbers of
    // the second row were missing.
    EXPECT_EQ(Sqlite(File(), "SELECT Tilt,Zoom,PostAlarmRecTime FROM alarm ORDER BY id"),
              "12|0|-1\n-1|-1|-1\n");
    // DISTINCT folds both rows into one line only if their column types agree. The id alone is an
    // integer, as SQLite assigns it.
    EXPECT_EQ(
        Sqlite(File(),
               "SELECT DISTINCT typeof(id)||typeof(AlarmNode)||typeof(LiveNode)||typeof(UTCTime)||"
               "typeof(LocalTime)||typeof(CameraName)||typeof(PoitionName)||typeof(AlarmString)||"
               "typeof(Pan)||typeof(Tilt)||typeof(Zoom)||typeof(PreAlarmRecTime)||typeof(PostAlarmRecTime) "
               "FROM alarm"),
        "integertexttexttexttexttexttexttexttexttexttexttexttext\n");
}

// Texts with quotes, comment marks or SQL words must behave as plain values, both when stored and
// when used as a filter.
TEST_F(TarqAlarmTableTest, HostileTextsAreStoredByteForByteAndFilterOnlyTheirRow) {
    Open();
    // The last entry is not valid UTF-8, so it also shows that bytes are stored without
    // conversion.
    const std::vector<std::string> hostile = {
        "it's", "a;DROP TABLE alarm;", "x' --", "\") OR 1=1", "') OR '1'='1", "\x83\x4a\x83\x81\x83\x89"};
    for (size_t i = 0; i < hostile.size(); ++i)
        Insert({{"AlarmNode", hostile[i]},
                {"LiveNode", hostile[i]},
                {"AlarmString", hostile[i]},
                {"UTCTime", January(static_cast<int>(i) + 1, 0)}});
    for (size_t i = 0; i < hostile.size(); ++i) {
        SCOPED_TRACE(hostile[i]);
        std::string hex;
        // Taken as unsigned because a plain char may be negative: 0x83 would then be printed as
        // eight digits instead of "83".
        for (unsigned char c : hostile[i]) {
            char pair[3];
            std::snprintf(pair, sizeof(pair), "%02X", c);
            hex += pair;
        }
        // Row ids in a new table start at 1, so entry i is the row with id i + 1. Comparing hex
        // avoids any quoting or encoding on the way out.
        EXPECT_EQ(Sqlite(File(), "SELECT hex(AlarmNode),hex(AlarmString) FROM alarm WHERE id=" +
                                     std::to_string(i + 1)),
                  hex + "|" + hex + "\n");
        for (const char* key : {"strAlarmNode", "strLiveNode", "strAlarmString"}) {
            TarqMessage select = Request("select", {{key, hostile[i]}});
            // Each entry fills three columns of one row, so a filter on any of them must find
            // exactly one of the six rows; a text that acted as a condition would find a different
            // number.
            ASSERT_TRUE(m_table.SelectDB(select));
            EXPECT_EQ(Text(select, "/param/NumOfResult"), "1") << key;
        }
    }
    // The table is still there after the entry that spells out a DROP TABLE.
    EXPECT_EQ(Sqlite(File(), ".tables"), "alarm\n");
}

// Two rows a day in January 2009 (06:00 and 18:00), one on the last day of 2008 and one on the
// first of February; AlarmString "door" on the 18:00 rows, LiveNode by day parity.
class TarqAlarmTableSelectTest : public TarqAlarmTableTest {
protected:
    // Makes 64 rows in time order, so the ids follow the times: the 2008 row is 1, day d at 06:00
    // is 2d and at 18:00 is 2d + 1. The rows at both ends lie outside January and show whether a
    // window really cuts.
    void SetUp() override {
        Open();
        Insert({{"UTCTime", "20081231180000000"}, {"AlarmString", "door"}});
        for (int day = 1; day <= 31; ++day)
            for (int hour : {6, 18})
                Insert({{"UTCTime", January(day, hour)},
                        {"LocalTime", January(day, hour)},
                        {"AlarmString", hour == 18 ? "door" : "motion"},
                        {"LiveNode", day % 2 ? "live/1" : "live/2"},
                        {"AlarmNode", "alarm/" + std::to_string(day)}},
                       {{"Pan", day}});
        Insert({{"UTCTime", "20090201060000000"}, {"AlarmString", "motion"}});
    }
};

// Runs the combinations of window, origin, limit, direction and filters against lists built from
// the same times as the stored rows.
TEST_F(TarqAlarmTableSelectTest, EachCaseAnswersItsRowsInItsOrder) {
    std::vector<std::string> all{"20081231180000000"};
    for (int day = 1; day <= 31; ++day)
        for (int hour : {6, 18}) all.push_back(January(day, hour));
    all.push_back("20090201060000000");
    // Drops the first and last entries, which leaves the 62 January rows.
    const std::vector<std::string> january(all.begin() + 1, all.end() - 1);
    auto reversed = [](std::vector<std::string> v) { return std::vector<std::string>(v.rbegin(), v.rend()); };
    // The 2008 row and the 31 evening rows: 32 in all, since the February row says "motion".
    std::vector<std::string> doors{"20081231180000000"};
    for (int day = 1; day <= 31; ++day) doors.push_back(January(day, 18));
    const std::string start = "20090101000000000";
    const std::string end = "20090131235959999";

    const struct {
        const char* name;
        std::map<std::string, std::string> texts;
        std::map<std::string, long> numbers;
        // The UTCTime texts expected, in the order of the answer. The newest ten of January,
        // oldest first, run from day 27 at 06:00 to day 31 at 18:00; with only an end and a limit
        // of five, the list starts at day 31, 18:00, and goes back to day 29, 18:00.
        std::vector<std::string> times;
    } cases[] = {
        {"no keys", {}, {}, all},
        {"January newest ten, oldest first",
         {{"strStartTime", start},
          {"strEndTime", end},
          {"strSearchOrigin", "FromEndTime"},
          {"strSortDirectionOfResult", "Ascending"}},
         {{"longResponseLimit", 10}},
         std::vector<std::string>(january.end() - 10, january.end())},
        {"January oldest ten",
         {{"strStartTime", start}, {"strEndTime", end}},
         {{"longResponseLimit", 10}},
         std::vector<std::string>(january.begin(), january.begin() + 10)},
        {"January, FromEndTime, no limit, Descending",
         {{"strStartTime", start},
          {"strEndTime", end},
          {"strSearchOrigin", "FromEndTime"},
          {"strSortDirectionOfResult", "Descending"}},
         {},
         reversed(january)},
        {"only the end, five",
         {{"strEndTime", end}},
         {{"longResponseLimit", 5}},
         reversed(std::vector<std::string>(january.end() - 5, january.end()))},
        {"only the start, three, Descending",
         {{"strStartTime", start}, {"strSortDirectionOfResult", "Descending"}},
         {{"longResponseLimit", 3}},
         reversed(std::vector<std::string>(january.begin(), january.begin() + 3))},
        {"AlarmString alone", {{"strAlarmString", "door"}}, {}, doors},
        {"LiveNode and AlarmNode",
         {{"strLiveNode", "live/2"}, {"strAlarmNode", "alarm/4"}},
         {},
         {January(4, 6), January(4, 18)}},
        {"a direction word in another case",
         {{"strSortDirectionOfResult", "descending"}},
         {{"longResponseLimit", 2}},
         {all[0], all[1]}},
        {"limit 0", {}, {{"longResponseLimit", 0}}, all},
        {"limit -1", {}, {{"longResponseLimit", -1}}, all},
        {"nothing matches", {{"strAlarmString", "smoke"}}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case is const, so the query id is added to a copy.
        std::map<std::string, std::string> texts = c.texts;
        texts["strQueryID"] = "query-7";
        TarqMessage select = Request("select", texts, c.numbers);
        ASSERT_TRUE(m_table.SelectDB(select));
        EXPECT_EQ(Text(select, "/command"), "OK.EXECUTE");
        EXPECT_EQ(Text(select, "/interface"), "control.database");
        EXPECT_EQ(Text(select, "/header/session"), "77");
        EXPECT_EQ(Text(select, "/param/command"), "select");
        EXPECT_EQ(Text(select, "/param/QueryID"), "query-7");
        // A select that matches nothing is still a success, with a count of 0 and a payload
        // without rows.
        EXPECT_EQ(Text(select, "/param/NumOfResult"), std::to_string(c.times.size()));
        const std::string payload = Payload(select);
        EXPECT_EQ(Text(select, "/data/length"), std::to_string(payload.size()));

        // The parsed form has one line per row, then a line with the names of the result's
        // elements in order, then the two closing values. For two rows the names line reads
        // "row,row,QueryID,NumOfResult", which also proves that the rows stand ahead of the other
        // two.
        std::string expected;
        std::string tags;
        for (const std::string& time : c.times) {
            expected += time + "|" + kColumns + "\n";
            tags += "row,";
        }
        expected += tags +
                    "QueryID,NumOfResult\nQueryID=query-7 NumOfResult=" + std::to_string(c.times.size()) +
                    "\n";
        EXPECT_EQ(ParsePayload(m_root.Path(), payload), expected);
    }
}

TEST_F(TarqAlarmTableSelectTest, ARowCarriesEveryColumnText) {
    // The filter leaves the two rows of day 9, and the direction puts the evening one first.
    TarqMessage select =
        Request("select", {{"strAlarmNode", "alarm/9"}, {"strSortDirectionOfResult", "Descending"}});
    ASSERT_TRUE(m_table.SelectDB(select));
    const std::string payload = Payload(select);
    // The 18:00 row first; its number 0, its id the row id the database gave it (row 19).
    const size_t first = payload.find("<row value=\"0\">");
    ASSERT_NE(first, std::string::npos) << payload;
    // Cut at the first closing tag, so that a match cannot come from the 06:00 row, which has the
    // same node names.
    const std::string row = payload.substr(first, payload.find("</row>", first) - first);
    // An empty text is written as an element without a value attribute, as CameraName shows, while
    // the missing Tilt appears as -1.
    for (const char* element :
         {"<AlarmNode value=\"alarm/9\"/>", "<AlarmString value=\"door\"/>", "<CameraName/>",
          "<LiveNode value=\"live/1\"/>", "<LocalTime value=\"20090109180000000\"/>", "<Pan value=\"9\"/>",
          "<Tilt value=\"-1\"/>", "<id value=\"19\"/>"})
        EXPECT_NE(row.find(element), std::string::npos) << element << "\n" << row;
}

TEST_F(TarqAlarmTableTest, AResultTooLargeToCarryIsAnErrorWithoutData) {
    Open();
    const std::string text(1000, 'x');
    // Inserted by one statement past the table class, which is quicker than 5000 requests. The
    // columns not named stay NULL, so their names add to the result size but their texts do not.
    ASSERT_TRUE(Sqlite(File(),
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<5000) "
                       "INSERT INTO alarm(AlarmString,UTCTime) SELECT '" +
                           text + "', printf('%017d', i) FROM n"));
    // A hundred of these rows stay far below the payload limit, so the failure below comes from
    // the size and not from the data.
    TarqMessage some = Request("select", {}, {{"longResponseLimit", 100}});
    ASSERT_TRUE(m_table.SelectDB(some));
    // A row counts 109 bytes of column names, 1000 of AlarmString, 17 of UTCTime and the digits of
    // its id, at most 1130. The sum passes 4194304 at row 3713; the remaining 1287 rows are only
    // counted.
    TarqMessage all = Request("select", {{"strQueryID", "big"}});
    EXPECT_FALSE(m_table.SelectDB(all));
    EXPECT_EQ(Text(all, "/command"), "ERROR.EXECUTE");
    // The full count is reported although no row is delivered, so the asker can tell how much was
    // found.
    EXPECT_EQ(Text(all, "/param/NumOfResult"), "5000");
    EXPECT_EQ(Text(all, "/param/QueryID"), "big");
    // GetId answers -1 for a path that is not in the tree: the length is left out, not set to 0.
    EXPECT_EQ(all.GetValues().GetId("/data/length"), -1);
    EXPECT_TRUE(Payload(all).empty());
}

class TarqAlarmTableMaintenanceTest : public TarqAlarmTableTest {
protected:
    // Rows at and after the cut-off of 2009-03-20 03:00 with 14 days kept, and 300 deleted rows'
    // worth of free pages that only a compaction gives back.
    void SetUp() override {
        // The four times straddle midnight of 6 March, 14 days before the date used: one
        // millisecond before it, exactly on it, one after it, and the run's own time.
        Open();
        for (const char* local :
             {"20090305235959999", "20090306000000000", "20090306000000001", "20090320030000000"})
            Insert({{"LocalTime", local}});
        // The filler rows are the ones with an AlarmString. The four rows above were inserted with
        // an empty one, so the closing DELETE leaves them alone.
        ASSERT_TRUE(Sqlite(File(),
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<300) "
                           "INSERT INTO alarm(AlarmString) SELECT printf('%0500d', i) FROM n; "
                           "DELETE FROM alarm WHERE AlarmString <> ''"));
        // Makes sure there are free pages to begin with; otherwise the later check for none would
        // pass without a compaction.
        ASSERT_NE(Sqlite(File(), "PRAGMA freelist_count"), "0\n");
    }
    static double Date() { return TarqOleDate::FromFields({2009, 3, 20, 3, 0, 0}); }
};

TEST_F(TarqAlarmTableMaintenanceTest, DeletesUpToTheCutOffMidnightAndCompacts) {
    // The first two rows go, the one at exactly midnight included, because the delete compares
    // with "at or before".
    EXPECT_TRUE(m_table.MaintenanceDB(Date(), 14));
    EXPECT_EQ(Sqlite(File(), "SELECT LocalTime FROM alarm ORDER BY id"),
              "20090306000000001\n20090320030000000\n");
    EXPECT_EQ(Sqlite(File(), "PRAGMA freelist_count"), "0\n");
}

TEST_F(TarqAlarmTableMaintenanceTest, AFailingDeleteRunsNoCompaction) {
    // The trigger makes the delete statement itself fail when it is stepped, while the connection
    // and the table stay in order.
    ASSERT_TRUE(
        Sqlite(File(), "CREATE TRIGGER kept BEFORE DELETE ON alarm BEGIN SELECT RAISE(ABORT, 'kept'); END"));
    EXPECT_FALSE(m_table.MaintenanceDB(Date(), 14));
    // The aborted statement is undone as a whole, so all four rows remain; the free pages still
    // being there shows that VACUUM did not run.
    EXPECT_EQ(Sqlite(File(), "SELECT count(*) FROM alarm"), "4\n");
    EXPECT_NE(Sqlite(File(), "PRAGMA freelist_count"), "0\n");
}

}  // namespace
