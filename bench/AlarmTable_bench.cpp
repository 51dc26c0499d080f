// The alarm table's requests called in process (no queue, no pause), each beside the same bound
// statement run directly on SQLite in the same run: InsertDB of one alarm against one insert step
// on a file of its own, and SelectDB of 1000 rows of 100000 (a time window from the middle, limit
// 1000) against stepping the same select and copying its column texts out. What SelectDB adds
// beyond that is its result tree and the tree's values-XML text.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/base/BaseLog.h"
#include "framework/values/TarqMessage.h"
#include "platform/testing/ScopedMachineRoot.h"
#include "programs/database/TarqAlarmTable.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRows = 100000;
constexpr int kSelected = 1000;
// The NULL leaves the first column to SQLite; the twelve placeholders take the rest in the order
// of kValues, so a row has thirteen columns.
constexpr const char* kInsert = "INSERT INTO alarm VALUES(NULL,?,?,?,?,?,?,?,?,?,?,?,?)";
// SQLite numbers named parameters by first appearance, so :start is 1 and :limit is 2, the indexes
// BM_SelectDirect binds.
constexpr const char* kSelect =
    "SELECT * FROM (SELECT * FROM alarm WHERE UTCTime >= :start ORDER BY UTCTime ASC LIMIT :limit)";

// Zero padding to a fixed width makes text order equal number order, which the select's comparison
// and ORDER BY on UTCTime rely on. Time(50000) gives "20090000000050000", seventeen digits.
std::string Time(int i) {
    char text[32];
    std::snprintf(text, sizeof(text), "2009%013d", i);
    return text;
}

// One text per placeholder of kInsert, in column order. Entries 2 and 3 are empty because both
// users of the array put Time(i) there; the last five are read only by Populate.
const char* const kValues[] = {"tarq.com.kq-r7[0]/unit[3]/ch[0]",
                               "tarq.com.kq-r7[0]/unit[3]/ch[0]",
                               "",
                               "",
                               "camera 3",
                               "gate",
                               "motion",
                               "10",
                               "20",
                               "3",
                               "5",
                               "10"};

TarqMessage InsertRequest(int i) {
    TarqMessage message(0, 0, kHandleReference);
    UtilValues values = message.GetValues();
    values.PutValue("/command", UtilValue("EXECUTE"));
    values.PutValue("/param/command", UtilValue("insert"));
    const char* keys[] = {"AlarmNode",  "LiveNode",     "UTCTime",    "LocalTime",
                          "CameraName", "PositionName", "AlarmString"};
    // The string from Time(i) lives until the whole statement ends, so its pointer stays valid
    // while PutValue runs.
    for (int k = 0; k < 7; ++k)
        values.PutValue((std::string("/param/") + keys[k]).c_str(),
                        UtilValue(k == 2 || k == 3 ? Time(i).c_str() : kValues[k]));
    const char* numbers[] = {"Pan", "Tilt", "Zoom", "PreAlarmRecTime", "PostAlarmRecTime"};
    // The numbers are simply 0 to 4, not the texts of kValues. BM_InsertDirect reads them back
    // from the same request, so both insert benchmarks store the same values.
    for (int k = 0; k < 5; ++k)
        values.PutValue((std::string("/param/") + numbers[k]).c_str(), UtilValue(static_cast<long>(k)));
    return message;
}

// Two database files made by the same CreateDB, one used through the table and one through a bare
// SQLite handle. Members are destroyed in reverse order, so the table goes before the log it was
// given, and the machine root goes last.
struct Fixture {
    platform::ScopedMachineRoot root;
    BaseLog log{0, 0, kHandleNewValue};
    TarqAlarmTable table{log};
    sqlite3* direct = nullptr;

    explicit Fixture(const char* name) {
        const std::string folder = (root.Path() / "db").string() + "/";
        const std::string ours = folder + name + "-table.db";
        const std::string theirs = folder + name + "-direct.db";
        TarqAlarmTable::CreateDB(folder, ours);
        TarqAlarmTable::CreateDB(folder, theirs);
        table.OpenDB(ours);
        sqlite3_open(theirs.c_str(), &direct);
    }
    ~Fixture() { sqlite3_close(direct); }

    // The rows into both files, in one transaction each.
    void Fill() {
        // The file name is fixed, so Fill needs a fixture named "select". The rows go in through a
        // short-lived connection, closed before anything is measured.
        for (const std::string& file : {(root.Path() / "db" / "select-table.db").string()}) {
            sqlite3* db = nullptr;
            sqlite3_open(file.c_str(), &db);
            Populate(db);
            sqlite3_close(db);
        }
        Populate(direct);
    }
    static void Populate(sqlite3* db) {
        // Without an open transaction SQLite would commit each of the 100000 inserts on its own,
        // which would make the setup far slower.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr);
        for (int i = 0; i < kRows; ++i) {
            const std::string time = Time(i);
            for (int k = 0; k < 12; ++k) {
                const char* text = k == 2 || k == 3 ? time.c_str() : kValues[k];
                // Bind indexes start at 1, hence k + 1. SQLITE_TRANSIENT makes SQLite copy the
                // text, so the time string may end with its round of the loop.
                sqlite3_bind_text(insert, k + 1, text, -1, SQLITE_TRANSIENT);
            }
            sqlite3_step(insert);
            // A stepped statement must be reset before it can take new bindings; the next row
            // would otherwise fail to bind.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
};

// Each run of the function builds a new fixture, so the table starts without rows. Building the
// request is part of the timed loop here and in BM_InsertDirect, so it weighs on both sides.
void BM_InsertDB(benchmark::State& state) {
    Fixture fixture("insert");
    int i = 0;
    for (auto _ : state) {
        TarqMessage request = InsertRequest(i++);
        if (!fixture.table.InsertDB(request)) state.SkipWithError("insert failed");
    }
}
BENCHMARK(BM_InsertDB)->Unit(benchmark::kMicrosecond);

// The same statement, prepared once, its twelve texts bound from the same request tree.
void BM_InsertDirect(benchmark::State& state) {
    Fixture fixture("insert");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(fixture.direct, kInsert, -1, &insert, nullptr);
    // The keys, followed by the numbers below, stand in the column order of kInsert, because index
    // simply counts from 1 to 12 across both loops.
    const char* keys[] = {"/param/AlarmNode",  "/param/LiveNode",     "/param/UTCTime",    "/param/LocalTime",
                          "/param/CameraName", "/param/PositionName", "/param/AlarmString"};
    const char* numbers[] = {"/param/Pan", "/param/Tilt", "/param/Zoom", "/param/PreAlarmRecTime",
                             "/param/PostAlarmRecTime"};
    int i = 0;
    for (auto _ : state) {
        TarqMessage request = InsertRequest(i++);
        const UtilValues values = request.GetValues();
        int index = 1;
        for (const char* key : keys)
            sqlite3_bind_text(insert, index++, values.GetText(key), -1, SQLITE_TRANSIENT);
        // The numbers are bound as text, like the other columns. The to_string temporary is gone
        // after the statement, so SQLite has to take its own copy.
        for (const char* key : numbers)
            sqlite3_bind_text(insert, index++, std::to_string(values.GetLong(key)).c_str(), -1,
                              SQLITE_TRANSIENT);
        // No transaction is open here, so each step also commits its row, and that cost is in the
        // measured time.
        if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
}
BENCHMARK(BM_InsertDirect)->Unit(benchmark::kMicrosecond);

// The window starts at row 50000 of 100000, so 50000 rows qualify and the limit of 1000 is always
// reached: rows 50000 to 50999.
TarqMessage SelectRequest() {
    TarqMessage message(0, 0, kHandleReference);
    UtilValues values = message.GetValues();
    values.PutValue("/command", UtilValue("EXECUTE"));
    values.PutValue("/param/command", UtilValue("select"));
    values.PutValue("/param/strStartTime", UtilValue(Time(kRows / 2).c_str()));
    values.PutValue("/param/longResponseLimit", UtilValue(static_cast<long>(kSelected)));
    return message;
}

void BM_SelectDB(benchmark::State& state) {
    Fixture fixture("select");
    fixture.Fill();
    for (auto _ : state) {
        // The payload size is read from this same message after the call, so each iteration starts
        // from a new request.
        TarqMessage request = SelectRequest();
        if (!fixture.table.SelectDB(request)) state.SkipWithError("select failed");
        state.counters["payload"] = request.GetData().GetSize();
    }
}
BENCHMARK(BM_SelectDB)->Unit(benchmark::kMillisecond);

// The same select prepared, bound and stepped, every column text copied out.
void BM_SelectDirect(benchmark::State& state) {
    Fixture fixture("select");
    fixture.Fill();
    const std::string start = Time(kRows / 2);
    for (auto _ : state) {
        // Preparing and finalizing are inside the timed loop, unlike in BM_InsertDirect, so each
        // iteration pays for compiling the statement.
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(fixture.direct, kSelect, -1, &select, nullptr);
        sqlite3_bind_text(select, 1, start.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(select, 2, kSelected);
        std::vector<std::string> texts;
        // Room for all 13000 texts up front keeps the vector from moving its strings while rows
        // are read.
        texts.reserve(kSelected * 13);
        while (sqlite3_step(select) == SQLITE_ROW)
            for (int c = 0; c < 13; ++c) {
                const unsigned char* text = sqlite3_column_text(select, c);
                // SQLite returns a null pointer for a NULL column, which std::string cannot take.
                // The text is valid only until the next step, so it is copied at once.
                texts.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
            }
        sqlite3_finalize(select);
        // A failed prepare or a short result ends the stepping early and shows up here as fewer
        // than 1000 x 13 texts.
        if (texts.size() != kSelected * 13) state.SkipWithError("select failed");
        benchmark::DoNotOptimize(texts);
    }
}
BENCHMARK(BM_SelectDirect)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
