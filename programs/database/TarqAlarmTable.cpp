/*
 * Turns request messages into SQLite calls and writes each outcome back into the same message.
 * CreateDB prepares the file on a short connection of its own; OpenDB then fills m_db and
 * m_insert, which the request methods share until CloseDB. InsertDB rebinds the kept insert for
 * each alarm, while SelectDB and MaintenanceDB prepare a Statement for the one call, SelectDB from
 * the text and bindings of a SelectRequest. Without a connection a request still ends in a reply
 * or a log entry, because a null handle leads into the failure branch.
 */
#include "programs/database/TarqAlarmTable.h"

#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "framework/base/BaseMemoryBlock.h"
#include "framework/values/UtilValuesIO.h"
#include "platform/HostPath.h"
#include "programs/database/TarqOleDate.h"

namespace {

constexpr int kCode = 0;
// Waits that long for a lock another connection (a reader of the file) holds.
constexpr int kBusyWaitMs = 1000;
constexpr const char* kMaintenanceOrigin = "TarqServiceObjectDatabase.MaintenanceDB";
constexpr const char* kMainteErrorPath = "/string/service/database/dbMainteError";

// The insert writes NULL into id and the twelve request values, in table order.
constexpr const char* kInsertStatement = "INSERT INTO alarm VALUES(NULL,?,?,?,?,?,?,?,?,?,?,?,?)";
// Both sides are text, and for 17-digit times text order is time order. An empty LocalTime sorts
// before any digit and is deleted too; a NULL one compares as NULL and stays.
constexpr const char* kDeleteStatement = "DELETE from alarm where LocalTime <= ?";
// The column order must match the key lists below, since the insert names no columns. Result rows
// carry these column names, so what came in as PositionName goes out as PoitionName.
constexpr const char* kCreateTableIfMissing =
    "CREATE TABLE IF NOT EXISTS alarm(id INTEGER, AlarmNode, LiveNode, UTCTime, LocalTime, CameraName, "
    "PoitionName, AlarmString, Pan, Tilt, Zoom, PreAlarmRecTime, PostAlarmRecTime, PRIMARY KEY(id))";
constexpr const char* kCreateIndexIfMissing = "CREATE INDEX IF NOT EXISTS idx_alm_utc ON alarm(UTCTime)";

// The request keys of the insert, in table order: seven texts, then five numbers.
constexpr const char* kTextKeys[] = {"/param/AlarmNode",  "/param/LiveNode",   "/param/UTCTime",
                                     "/param/LocalTime",  "/param/CameraName", "/param/PositionName",
                                     "/param/AlarmString"};
// Placeholders 8 to 12. InsertDB binds these as decimal text too, so a Pan of 9 is stored as the
// text "9", not as an integer.
constexpr const char* kNumberKeys[] = {"/param/Pan", "/param/Tilt", "/param/Zoom", "/param/PreAlarmRecTime",
                                       "/param/PostAlarmRecTime"};

// A statement finalized when it goes.
class Statement {
public:
    // A null db or a text SQLite rejects leaves m_statement null, so callers test Get() before
    // they bind or step.
    Statement(sqlite3* db, const std::string& text) {
        if (db && sqlite3_prepare_v2(db, text.c_str(), -1, &m_statement, nullptr) != SQLITE_OK)
            m_statement = nullptr;
    }
    // Finalizing a null statement does nothing, so a failed prepare needs no case of its own.
    ~Statement() { sqlite3_finalize(m_statement); }
    // A copy would finalize the same statement a second time.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* Get() const { return m_statement; }

private:
    sqlite3_stmt* m_statement = nullptr;
};

// SQLITE_TRANSIENT has SQLite copy the text at once: callers pass temporaries, such as the result
// of GetText, that are gone before the statement is stepped. An empty text is bound as empty text,
// not as NULL.
bool BindText(sqlite3_stmt* statement, int index, const std::string& text) {
    return sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT) == SQLITE_OK;
}

// A name the statement does not contain has index 0, which SQLite refuses to bind, so the answer
// is then false.
bool BindNamedText(sqlite3_stmt* statement, const char* name, const std::string& text) {
    return BindText(statement, sqlite3_bind_parameter_index(statement, name), text);
}

bool Exec(sqlite3* db, const char* text) {
    return sqlite3_exec(db, text, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The select's statement: the inner select with the conditions of the keys given, its order and
// limit, and the outer select with the result order. Only fixed texts go into it.
struct SelectRequest {
    // An empty text stands for a key not given and switches its condition off. StatementText and
    // Bind must test the same members: a name left unbound is NULL and its condition matches no
    // row.
    std::string queryId, start, end, origin, liveNode, alarmNode, alarmString, direction;
    int limit = -1;

    explicit SelectRequest(const UtilValues& request)
        : queryId(request.GetText("/param/strQueryID")),
          start(request.GetText("/param/strStartTime")),
          end(request.GetText("/param/strEndTime")),
          origin(request.GetText("/param/strSearchOrigin")),
          liveNode(request.GetText("/param/strLiveNode")),
          alarmNode(request.GetText("/param/strAlarmNode")),
          alarmString(request.GetText("/param/strAlarmString")),
          direction(request.GetText("/param/strSortDirectionOfResult")),
          limit(request.GetLong("/param/longResponseLimit")) {}

    // The inner select decides which rows the limit keeps, the outer one how they are shown. With
    // start, end, "FromEndTime", "Ascending" and a limit of 10, the inner select takes the ten
    // newest rows of the window and the outer one lists them oldest first; a single ORDER BY could
    // not do both.
    std::string StatementText() const {
        std::vector<const char*> conditions;
        if (!start.empty()) conditions.push_back("UTCTime >= :start");
        if (!end.empty()) conditions.push_back("UTCTime <= :end");
        if (!liveNode.empty()) conditions.push_back("LiveNode = :live");
        if (!alarmNode.empty()) conditions.push_back("AlarmNode = :alarm");
        if (!alarmString.empty()) conditions.push_back("AlarmString = :string");
        std::string text = "SELECT * FROM (SELECT * FROM alarm";
        for (size_t i = 0; i < conditions.size(); ++i)
            text += std::string(i == 0 ? " WHERE " : " AND ") + conditions[i];
        // The limit counts from the end of the window when the end is the only bound, or when both
        // bounds are given and the origin asks for it. With only a start, or no bound, it counts
        // from the oldest row whatever the origin says.
        const bool newestFirst =
            (!start.empty() && !end.empty() && origin == "FromEndTime") || (start.empty() && !end.empty());
        text += newestFirst ? " ORDER BY UTCTime DESC" : " ORDER BY UTCTime ASC";
        text += " LIMIT :limit)";
        // The words are matched by exact case; any other text adds no outer order.
        if (direction == "Ascending") text += " ORDER BY UTCTime ASC";
        if (direction == "Descending") text += " ORDER BY UTCTime DESC";
        return text;
    }

    // Binds what StatementText named; a limit of 0 or below is none (-1 to SQLite).
    bool Bind(sqlite3_stmt* statement) const {
        const std::pair<const char*, const std::string*> texts[] = {{":start", &start},
                                                                    {":end", &end},
                                                                    {":live", &liveNode},
                                                                    {":alarm", &alarmNode},
                                                                    {":string", &alarmString}};
        // Empty members are skipped because their names are not in the statement, and binding an
        // absent name would fail the whole select.
        for (const auto& [name, text] : texts)
            if (!text->empty() && !BindNamedText(statement, name, *text)) return false;
        return sqlite3_bind_int64(statement, sqlite3_bind_parameter_index(statement, ":limit"),
                                  limit > 0 ? limit : -1) == SQLITE_OK;
    }
};

}  // namespace

TarqAlarmTable::TarqAlarmTable(BaseLog& log) : m_log(log) {}

TarqAlarmTable::~TarqAlarmTable() { CloseDB(); }

bool TarqAlarmTable::CreateDB(const std::string& folderPath, const std::string& filePath) {
    platform::CreateFolderPath(folderPath);
    const std::string host = platform::HostPath(filePath);
    std::error_code error;
    // The overload with an error code does not throw; a path that cannot be examined counts as
    // missing and goes on to the creating branch.
    const bool exists = std::filesystem::exists(host, error);
    sqlite3* db = nullptr;
    if (exists) {
        // An existing database gets what it lacks; anything else is left as it is.
        if (std::filesystem::is_regular_file(host, error) &&
            sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, kBusyWaitMs);
            // The results are dropped on purpose of the contract: a file that is no database fails
            // here, and the prepare in OpenDB reports it.
            if (Exec(db, kCreateTableIfMissing)) Exec(db, kCreateIndexIfMissing);
        }
        // db is still null when the path is a folder; closing a null connection does nothing.
        sqlite3_close(db);
        return true;
    }
    if (sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // A failed open can still leave a connection object behind, which has to be closed to free
        // it.
        sqlite3_close(db);
        return false;
    }
    const bool made = Exec(db, kCreateTableIfMissing) && Exec(db, kCreateIndexIfMissing);
    // The close stands first so that it runs even when the table or index could not be made.
    return sqlite3_close(db) == SQLITE_OK && made;
}

bool TarqAlarmTable::OpenDB(const std::string& filePath) {
    CloseDB();
    const std::string host = platform::HostPath(filePath);
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error instead of becoming a new, empty
    // database.
    if (sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, kBusyWaitMs);
    sqlite3_stmt* insert = nullptr;
    // SQLite opens a file without reading it, so a file that is no database gets this far and is
    // found out here, when the prepare needs the schema.
    if (sqlite3_prepare_v2(db, kInsertStatement, -1, &insert, nullptr) != SQLITE_OK) {
        sqlite3_finalize(insert);
        sqlite3_close(db);
        return false;
    }
    // The members are set last, so a failed open or prepare stores neither handle.
    m_db = db;
    m_insert = insert;
    return true;
}

bool TarqAlarmTable::CloseDB() {
    if (!m_db) return false;
    // The insert goes first: sqlite3_close refuses with a busy result while a statement of the
    // connection is unfinalized. Clearing m_insert keeps a repeated call after a refusal from
    // finalizing it twice.
    sqlite3_finalize(m_insert);
    m_insert = nullptr;
    if (sqlite3_close(m_db) != SQLITE_OK) return false;
    m_db = nullptr;
    return true;
}

// Starts a fresh tree instead of editing the request's, so the request's parameters do not travel
// back with the reply. The caller adds "/command" once the outcome is known.
UtilValues TarqAlarmTable::ReplyTree(const UtilValues& request, const char* requestWord) {
    UtilValues reply(0, 1, kHandleReference);
    reply.PutValue("/interface", UtilValue(kInterface));
    reply.PutValue("/header/session", UtilValue(request.GetText("/header/session")));
    reply.PutValue("/param/command", UtilValue(requestWord));
    return reply;
}

bool TarqAlarmTable::InsertDB(TarqMessage& message) {
    const UtilValues request = message.GetValues();
    bool stored = false;
    if (m_insert) {
        // SQLite numbers parameters from 1. The index runs on through both loops, so the key lists
        // together must fill the twelve placeholders in order.
        int index = 1;
        bool bound = true;
        for (const char* key : kTextKeys) bound = bound && BindText(m_insert, index++, request.GetText(key));
        for (const char* key : kNumberKeys)
            bound = bound && BindText(m_insert, index++, std::to_string(request.GetLong(key)));
        stored = bound && sqlite3_step(m_insert) == SQLITE_DONE;
        // The reset ends the execution, after a failure as well; without it the next insert could
        // not bind. It leaves the bindings in place, so the texts of this alarm are released
        // separately.
        sqlite3_reset(m_insert);
        sqlite3_clear_bindings(m_insert);
    }
    UtilValues reply = ReplyTree(request, "insert");
    reply.PutValue("/command", UtilValue(stored ? "OK.EXECUTE" : "ERROR.EXECUTE"));
    message.SetValues(reply);
    return stored;
}

int TarqAlarmTable::SelectCallback(void* rows, int columns, char** values, char** names) {
    Row row;
    // The texts are copied because SQLite's pointers last only until the next step.
    for (int i = 0; i < columns; ++i) row.emplace(names[i], values[i] ? values[i] : "");
    static_cast<std::vector<Row>*>(rows)->push_back(std::move(row));
    return 0;
}

bool TarqAlarmTable::SelectDB(TarqMessage& message) {
    const UtilValues request = message.GetValues();
    const SelectRequest select(request);
    std::vector<Row> rows;
    bool queried = false;
    // The names and texts of the rows stepped so far: the result text holds each of them, so
    // beyond kMaxPayload it cannot fit; the rows are then let go and only counted.
    size_t resultBytes = 0;
    long rowCount = 0;
    bool tooLarge = false;
    if (m_db) {
        Statement statement(m_db, select.StatementText());
        sqlite3_stmt* stepped = statement.Get();
        if (stepped && select.Bind(stepped)) {
            const int columns = sqlite3_column_count(stepped);
            std::vector<char*> names(static_cast<size_t>(columns));
            std::vector<char*> values(static_cast<size_t>(columns));
            int step = SQLITE_ROW;
            while ((step = sqlite3_step(stepped)) == SQLITE_ROW) {
                ++rowCount;
                // Stepping goes on without storing, so that NumOfResult is still the full count.
                if (tooLarge) continue;
                for (int i = 0; i < columns; ++i) {
                    names[i] = const_cast<char*>(sqlite3_column_name(stepped, i));
                    // The text is fetched before its byte count, because fetching may convert the
                    // value and change its length. A NULL gives a null pointer and 0 bytes.
                    values[i] =
                        reinterpret_cast<char*>(const_cast<unsigned char*>(sqlite3_column_text(stepped, i)));
                    resultBytes += std::strlen(names[i]) + static_cast<size_t>(sqlite3_column_bytes(stepped, i));
                }
                if (resultBytes > static_cast<size_t>(kMaxPayload)) {
                    tooLarge = true;
                    // Swapping with an empty vector gives the memory back at once; clear() would
                    // keep the capacity.
                    std::vector<Row>().swap(rows);
                    continue;
                }
                if (SelectCallback(&rows, columns, values.data(), names.data()) != 0) break;
            }
            // An error in the middle of the rows ends the loop as well; it counts as a failed
            // query and the rows read so far are not sent.
            queried = step == SQLITE_DONE;
        }
    }
    if (!queried) {
        UtilValues reply = ReplyTree(request, "select");
        reply.PutValue("/command", UtilValue("ERROR.EXECUTE"));
        reply.PutValue("/param/QueryID", UtilValue(select.queryId.c_str()));
        message.SetValues(reply);
        return false;
    }

    // The result tree, its rows inserted ahead of "QueryID" and "NumOfResult" by their index.
    UtilValues result(0, 0, kHandleNewValue);
    result.PutValue("/param/QueryID", UtilValue(select.queryId.c_str()));
    result.PutValue("/param/NumOfResult", UtilValue(rowCount));
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string path = "/param/row[" + std::to_string(i) + "]";
        result.PutValue(path.c_str(), UtilValue(static_cast<long>(i)));
        for (const auto& [name, text] : rows[i])
            result.PutValue((path + "/" + name).c_str(), UtilValue(text.c_str()));
    }
    BaseMemoryBlock payload(kMaxPayload, 0, kHandleNewValue);
    // The size check above leaves out the markup, so a result can pass it and still not fit the
    // block; the export then fails. When the rows were let go the export is skipped, as it would
    // write a result with a count but no rows.
    const bool written = !tooLarge && UtilValuesIO().ExportMemory(result, payload, true);

    UtilValues reply = ReplyTree(request, "select");
    reply.PutValue("/command", UtilValue(written ? "OK.EXECUTE" : "ERROR.EXECUTE"));
    reply.PutValue("/param/NumOfResult", UtilValue(rowCount));
    reply.PutValue("/param/QueryID", UtilValue(select.queryId.c_str()));
    if (written) {
        reply.PutValue("/data/length", UtilValue(static_cast<long>(payload.GetSize())));
        message.SetData(payload);
    }
    message.SetValues(reply);
    return written;
}

bool TarqAlarmTable::MaintenanceDB(double date, int savePeriod) {
    m_log.Info(kCode, kMaintenanceOrigin, "dbMaintnance Start");
    // An OLE date counts days, so whole days are subtracted directly. For 2009-03-20 03:00 and 14
    // days the bound text is "20090306" plus nine zeros: midnight of 6 March, with a row at
    // exactly that time deleted.
    const std::string day = TarqOleDate::DayText(date - savePeriod);
    bool deleted = false;
    if (!day.empty()) {
        // The inner block finalizes the delete before VACUUM runs, which SQLite refuses while a
        // statement is in progress. Without a connection the statement is null and the delete
        // counts as failed.
        Statement statement(m_db, kDeleteStatement);
        deleted = statement.Get() && BindText(statement.Get(), 1, day + "000000000") &&
                  sqlite3_step(statement.Get()) == SQLITE_DONE;
    }
    if (!deleted) {
        m_log.Warn(kCode, kMainteErrorPath, "dbMaintnanceError(Delete)", 0, "", kNoPointType);
        return false;
    }
    // Deleted rows leave free pages inside the file, and VACUUM rebuilds it without them. If this
    // fails, the rows are deleted all the same.
    if (!m_db || !Exec(m_db, "VACUUM")) {
        m_log.Warn(kCode, kMainteErrorPath, "dbMaintnanceError(Vacuum)", 0, "", kNoPointType);
        return false;
    }
    m_log.Info(kCode, kMaintenanceOrigin, "dbMaintnance End");
    return true;
}
