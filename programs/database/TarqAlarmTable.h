#pragma once

#include <map>
#include <string>
#include <vector>

#include "framework/base/BaseLog.h"
#include "framework/values/TarqMessage.h"

struct sqlite3;
struct sqlite3_stmt;

// The alarm table "alarm" in one SQLite 3 file and the requests on it: "insert" stores one alarm,
// "select" answers the alarms of a time window with optional filters as the values-XML text of a
// result tree, "maintenance" deletes the alarms older than the retention period and compacts the
// file. Request values reach SQLite only as bound parameters; the statement texts are fixed (the
// select's are put together from fixed pieces chosen by which keys are given).
//
// One connection, opened by OpenDB and used by one thread at a time (the database object's
// request thread); the class takes no lock. CreateDB is static and uses a connection of its own.
// Costs: an insert is one step of a prepared statement (one file sync, as SQLite journals it); a
// select prepares its statement, steps the matching rows into memory, builds the tree and its
// text (the payload, at most kMaxPayload bytes); once the names and texts of the rows read
// exceed kMaxPayload, as their text would, it lets the rows go and only counts the rest.
class TarqAlarmTable {
public:
    // The statements that make the table and its index, as SQLite keeps them.
    static constexpr const char* kTableStatement =
        "CREATE TABLE alarm(id INTEGER, AlarmNode, LiveNode, UTCTime, LocalTime, CameraName, PoitionName, "
        "AlarmString, Pan, Tilt, Zoom, PreAlarmRecTime, PostAlarmRecTime, PRIMARY KEY(id))";
    static constexpr const char* kIndexStatement = "CREATE INDEX idx_alm_utc ON alarm(UTCTime)";
    // The event-log point type of the database's error entries ("/string/service/database/..."):
    // none, the entry reaches the event log without a point.
    static constexpr int kNoPointType = 4;
    // The interface every reply names.
    static constexpr const char* kInterface = "control.database";
    // The largest payload a reply carries: the largest memory block.
    static constexpr int kMaxPayload = 4194304;

    // One result row: column name -> column text (NULL as empty text), names in byte order.
    using Row = std::map<std::string, std::string>;

    // log takes the maintenance entries; it must outlive the table.
    explicit TarqAlarmTable(BaseLog& log);
    // Closes the connection (CloseDB).
    ~TarqAlarmTable();
    TarqAlarmTable(const TarqAlarmTable&) = delete;
    TarqAlarmTable& operator=(const TarqAlarmTable&) = delete;

    // Makes every missing folder of folderPath, then makes sure filePath (Windows form or host
    // path) holds the table and its index: a new file gets both; an existing database without
    // them gets what it lacks (CREATE ... IF NOT EXISTS, so SQLite keeps the texts above); a
    // path that is no database (another file, a folder) is left alone and true is answered, so
    // that OpenDB reports it. false when a new file cannot be made with its table and index.
    static bool CreateDB(const std::string& folderPath, const std::string& filePath);

    // Opens filePath and prepares the insert, which reads the schema: false, holding no
    // connection, when the file cannot be opened, is no database or has no alarm table.
    bool OpenDB(const std::string& filePath);
    // Whether OpenDB succeeded and CloseDB has not run since.
    bool IsOpen() const { return m_db != nullptr; }
    // Finalizes the prepared statement and closes the connection: true when closed; false when
    // SQLite refused (the connection is then kept) or none was open.
    bool CloseDB();

    // Runs the insert request in message and sets its reply ("OK.EXECUTE" or "ERROR.EXECUTE");
    // true when the row was stored. Without connection nothing runs and the reply is the error.
    bool InsertDB(TarqMessage& message);
    // Runs the select request in message and sets its reply: "OK.EXECUTE" with the result text as
    // the data block, or "ERROR.EXECUTE" without data when the query fails (no connection) or the
    // text would exceed kMaxPayload; true for "OK.EXECUTE".
    bool SelectDB(TarqMessage& message);
    // Deletes the rows whose LocalTime is at or before midnight of the day savePeriod days before
    // date (an OLE date), then compacts the file; logs start, end and failures. false when the
    // delete or the compaction failed (a failed delete runs no compaction).
    bool MaintenanceDB(double date, int savePeriod);

    // The select's row callback: appends the row to the Row vector that rows points to; 0 asks
    // for the next row.
    static int SelectCallback(void* rows, int columns, char** values, char** names);

private:
    // The reply tree of a request: "/command" (later), "/interface", "/header/session" copied
    // from the request as text, "/param/command".
    static UtilValues ReplyTree(const UtilValues& request, const char* requestWord);

    BaseLog& m_log;
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
};
