/*
 * Accepts EXECUTE messages into a queue, runs them one after another against the alarm table on
 * the request thread, and answers through the session each message names. A second thread checks
 * every minute whether the daily maintenance is due and puts it into the same queue, so it never
 * runs beside an insert or select from that queue. m_mutex guards the maintenance dates once the
 * threads run, and the list's container mutex guards the queue with its per-session counts and
 * turns. Where both are needed, m_mutex is taken first; keep that order, or two threads can block
 * each other.
 */
#include "programs/database/TarqServiceObjectDatabase.h"

#include <ctime>
#include <memory>
#include <new>
#include <optional>

#include "framework/base/BaseContainerTraits.h"
#include "framework/base/BaseLock.h"
#include "framework/base/BaseRegistryValue.h"
#include "framework/server/TarqServiceObjectManager.h"
#include "platform/CalendarTime.h"
#include "platform/Registry.h"
#include "programs/database/TarqOleDate.h"

namespace {

constexpr int kCode = 0;
constexpr const char* kClassName = "TarqServiceObjectDatabase";
constexpr const char* kDefaultFolder = "C:\\ProgramData\\Korrin\\Tarq\\db\\";
constexpr const char* kDefaultFileName = "KQ-LM300_alarm.db";
constexpr const char* kDateValueName = "TarqServiceObjectDatabase.LastMenteDATE";

// Thread kinds and schedules.
constexpr int kOpenKind = 11;
constexpr int kRequestKind = 12;
constexpr int kMaintenanceKind = 13;
constexpr int kIdleKind = 14;
constexpr int kOpenPeriodMs = 1000;
constexpr int kOpenWaitMs = 60000;
constexpr int kRequestPeriodMs = 10000;
constexpr int kMaintenancePeriodMs = 60000;
// The pause after each request.
constexpr int kRequestPauseMs = 50;

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Tests for the path itself and not for a zero value, so a configured maintenanceHour of 0 stays
// midnight and does not turn into the fallback 3.
int Setting(const UtilValues& settings, const char* path, int fallback) {
    return settings.GetId(path) >= 0 ? settings.GetLong(path) : fallback;
}

UtilValues ReplyTree(const char* command) {
    UtilValues reply(0, 1, kHandleReference);
    reply.PutValue("/command", UtilValue(command));
    reply.PutValue("/interface", UtilValue(TarqAlarmTable::kInterface));
    return reply;
}

}  // namespace

TarqServiceObjectDatabase::TarqServiceObjectDatabase(int nodeId) : TarqServiceObjectImp(kClassName, nodeId) {}

// The threads end before the table is closed and the list cleared, since they use both.
TarqServiceObjectDatabase::~TarqServiceObjectDatabase() {
    EndThreads();
    end();
    m_requestList.Clear();
}

void TarqServiceObjectDatabase::EndThreads() {
    // First, so that a queue being run stops and the thread's end needs no time-out.
    m_ending.Set();
    EndThread();
    m_maintenanceThread.Exit();
}

TarqServiceObject* TarqServiceObjectDatabase::NewInstance(int nodeId) {
    return new (std::nothrow) TarqServiceObjectDatabase(nodeId);
}

// The order matters: the path needs the settings, the file must exist before the open thread uses
// it, and the last date must be read before the maintenance thread compares it. If CreateDB fails,
// no thread starts and m_running is not set here.
void TarqServiceObjectDatabase::SetUp() {
    LoadSettings();
    MakeFolders();
    if (!TarqAlarmTable::CreateDB(m_dbFolderPath, m_dbFilePath)) return;
    ReadLastMaintenanceDate();
    StartThreads();
}

bool TarqServiceObjectDatabase::ReInit(int nodeId) {
    end();
    return Init(nodeId);
}

void TarqServiceObjectDatabase::LoadSettings() {
    // Stays in use when the active configuration is invalid or cannot be locked; the fallbacks
    // below then apply.
    UtilValues settings(0, 0, kHandleNewValue);
    UtilValues active = TarqServiceObjectManager().GetActiveConfig();
    if (!active.IsValid()) {
        m_log.Fatal(kCode, kClassName, "GetActivePropertyInstance");
    } else if (active.Lock(kCode)) {
        settings = active;
        active.Unlock(kCode);
    }
    m_dbFolderPath = settings.GetText("/DBFolderPath");
    m_dbFileName = settings.GetId("/DBFileName") >= 0 ? settings.GetText("/DBFileName") : kDefaultFileName;
    m_savePeriod = Setting(settings, "/savePeriod", 14);
    // The date part keeps its default, day 0, so the result is the bare time of day: 03:00 gives
    // 0.125. CheckMaintenance adds the real day later.
    TarqOleDate::Fields time;
    time.hour = Setting(settings, "/maintenanceHour", 3);
    time.minute = Setting(settings, "/maintenanceMinute", 0);
    m_maintenanceTime = TarqOleDate::FromFields(time);
}

// Only builds the file path. Folder and name are joined without a separator, so a configured
// folder must end with one, as the default does.
void TarqServiceObjectDatabase::MakeFolders() {
    if (m_dbFolderPath.empty()) m_dbFolderPath = kDefaultFolder;
    m_dbFilePath = m_dbFolderPath + m_dbFileName;
}

std::string TarqServiceObjectDatabase::RegistryKeyPath() const {
    return "SOFTWARE\\Korrin\\Tarq\\" + m_programName + "\\conf";
}

void TarqServiceObjectDatabase::ReadLastMaintenanceDate() {
    // Must come before RegistryKeyPath, which builds the key from this name.
    m_programName = BaseProgramName();
    // Day 0 means no maintenance yet. A missing key, a missing value or one of the wrong length
    // leaves it so, and as day 0 never equals today, maintenance falls due at the next chance.
    m_lastMaintenanceDate = 0;
    const std::optional<platform::RegistryKey> key = platform::RegistryKey::Open(RegistryKeyPath());
    if (!key) return;
    const std::optional<platform::RegValue> value = key->Read(kDateValueName);
    if (!value) return;
    if (const std::optional<double> date = TarqOleDate::FromBytes(value->data)) m_lastMaintenanceDate = *date;
}

// Stores m_maintenanceTime, so the caller must have moved it to today's date first, as
// CheckMaintenance does.
void TarqServiceObjectDatabase::WriteLastMaintenanceDate() {
    platform::RegistryKey::OpenOrCreate(RegistryKeyPath())
        .WriteBytes(kDateValueName, TarqOleDate::ToBytes(m_maintenanceTime));
}

void TarqServiceObjectDatabase::StartThreads() {
    // EndThreads leaves this event set; without the reset, ProcessRequests would stop after its
    // first request.
    m_ending.Reset();
    m_thread.SetOwner(this, kClassName);
    m_maintenanceThread.SetOwner(this, kClassName);
    m_thread.Start(kOpenKind, false, kOpenPeriodMs, 0);
    // The same thread object opens the database and later serves requests, so the open step gets
    // up to a minute to finish before the second start.
    m_hDBOpenEvent.Wait(kOpenWaitMs);
    m_maintenanceThread.Start(kMaintenanceKind, true, kMaintenancePeriodMs, 0);
    m_thread.Start(kRequestKind, true, kRequestPeriodMs, kRequestPeriodMs);
    // Set last, because Recv refuses EXECUTE messages until then.
    m_running = true;
}

bool TarqServiceObjectDatabase::OpenDB() {
    if (!m_table.OpenDB(m_dbFilePath)) {
        m_log.Warn(kCode, "/string/service/database/dbOpenError", "dbFileOpenError", 0, "",
                   TarqAlarmTable::kNoPointType);
        return false;
    }
    m_log.Info(kCode, "TarqServiceObjectDatabase::OpenDB", "dbFileOpen");
    return true;
}

// Does nothing when the table is not open, so repeated calls do no harm.
void TarqServiceObjectDatabase::end() {
    if (!m_table.IsOpen()) return;
    if (m_table.CloseDB())
        m_log.Info(kCode, "TarqServiceObjectDatabase::end", "dbFileClose");
    else
        m_log.Warn(kCode, "/string/service/database/dbCloseError", "dbFileCloseError", 0, "",
                   TarqAlarmTable::kNoPointType);
}

bool TarqServiceObjectDatabase::ThreadCall(int kind) {
    switch (kind) {
        case kOpenKind: {
            const bool opened = OpenDB();
            // Set after a failed open as well, so that StartThreads does not sit out its full
            // wait.
            m_hDBOpenEvent.Set();
            return opened;
        }
        case kRequestKind:
            ProcessRequests();
            return true;
        case kMaintenanceKind:
            CheckMaintenance();
            return true;
        case kIdleKind:
            return true;
        default:
            return false;
    }
}

int TarqServiceObjectDatabase::Message(TarqMessage&, int) {
    BaseLock lock(m_mutex);
    return lock.Lock(kCode) ? 1 : 0;
}

// Only the three known words are appended. Any other word leaves the bare EXECUTE, which Recv
// still queues and SendReply still answers, but which DispatchRequest passes to no table call.
std::string TarqServiceObjectDatabase::GetCommandKey(const UtilValues& values) {
    const std::string command = values.GetText("/command");
    const std::string word = values.GetText("/param/command");
    if (command == "EXECUTE" && (word == "insert" || word == "select" || word == "maintenance"))
        return "EXECUTE." + word;
    return command;
}

void TarqServiceObjectDatabase::SetRefusal(TarqMessage& message) {
    message.GetValues().PutValue("/command", UtilValue("ERROR.EXECUTE"));
}

// EXECUTE is only queued here, so the caller is not held up by database work; START and STOP are
// answered at once and change no state.
int TarqServiceObjectDatabase::Recv(TarqMessage& message, int) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kCode)) return 0;
    const std::string key = GetCommandKey(message.GetValues());
    if (StartsWith(key, "EXECUTE")) {
        if (!m_running || !Enqueue(message)) {
            SetRefusal(message);
            return TarqMessage::RET_OK;
        }
        m_thread.Restart(true, kRequestKind, -1);
        // The answer comes later from SendReply, on the request thread.
        return TarqMessage::RET_NO_REPLY;
    }
    if (StartsWith(key, "START")) {
        message.SetValues(ReplyTree("OK.START"));
        return TarqMessage::RET_OK;
    }
    if (StartsWith(key, "STOP")) {
        message.SetValues(ReplyTree("OK.STOP"));
        return TarqMessage::RET_OK;
    }
    return TarqMessage::RET_ERROR;
}

int TarqServiceObjectDatabase::SessionOf(const TarqMessage& message) {
    return static_cast<int>(message.GetValues().GetLong("/header/session"));
}

bool TarqServiceObjectDatabase::Enqueue(const TarqMessage& message) {
    base_container::ScopedLock guard(m_requestList.GetContainerMutex(), kCode);
    if (!guard.Locked()) return false;
    const int session = SessionOf(message);
    // Creates a zero entry for a new session, which is why a refusal below erases it again: the
    // map holds only sessions with queued requests.
    int& pending = m_pendingOf[session];
    // A session with nothing queued always gets its turn: beyond the bound by at most one request
    // per session.
    const bool full = m_requestList.GetSize() >= kMaxPendingRequests && pending > 0;
    if (full || pending >= kMaxPendingPerSession || !m_requestList.InsertAt(message, -1)) {
        if (pending == 0) m_pendingOf.erase(session);
        return false;
    }
    ++pending;
    return true;
}

// Picks fairly between sessions, so one with many requests cannot starve the others. With sessions
// 1, 1, 2 queued and no turns yet, the first pick is session 1, which gets a turn number; session
// 2 still counts as 0 and goes next, then session 1 again. The result is a null message if the
// lock fails or the queue is empty.
TarqMessage TarqServiceObjectDatabase::TakeNext() {
    base_container::ScopedLock guard(m_requestList.GetContainerMutex(), kCode);
    const int size = m_requestList.GetSize();
    if (!guard.Locked() || size == 0) return TarqMessage(0, 0, kHandleNull);
    // The first request of the session whose last turn lies furthest back (0: none yet).
    int chosen = -1;
    uint64_t chosenTurn = 0;
    for (int i = 0; i < size; ++i) {
        const auto served = m_servedTurn.find(SessionOf(m_requestList.GetAt(i)));
        const uint64_t turn = served == m_servedTurn.end() ? 0 : served->second;
        // The strict comparison keeps the earliest entry among equal turns, so requests of one
        // session leave in the order of the list.
        if (chosen < 0 || turn < chosenTurn) {
            chosen = i;
            chosenTurn = turn;
        }
    }
    TarqMessage next = m_requestList.GetAt(chosen);
    m_requestList.RemoveAt(chosen);
    const int session = SessionOf(next);
    if (--m_pendingOf[session] > 0) {
        // Incremented before use, so a recorded turn is above the 0 that stands for none.
        m_servedTurn[session] = ++m_turns;
    } else {
        // A session with nothing left is forgotten, which keeps both maps from growing with old
        // session numbers; when it returns it counts as not yet served.
        m_pendingOf.erase(session);
        m_servedTurn.erase(session);
    }
    return next;
}

void TarqServiceObjectDatabase::ProcessRequests() {
    int count = m_requestList.GetSize();
    while (count > 0) {
        TarqMessage request = TakeNext();
        if (!request.IsNull()) {
            DispatchRequest(request);
            SendReply(request);
        }
        // Read again each round, so requests that arrive during the run are served in the same
        // call.
        count = m_requestList.GetSize();
        // Both the pause and the stop signal: once m_ending is set the wait ends the loop, and
        // requests not yet taken stay in the list.
        if (m_ending.Wait(kRequestPauseMs)) return;
    }
}

bool TarqServiceObjectDatabase::DispatchRequest(TarqMessage& message) {
    const std::string key = GetCommandKey(message.GetValues());
    if (!StartsWith(key, "EXECUTE")) return false;
    if (key == "EXECUTE.insert") {
        m_table.InsertDB(message);
    } else if (key == "EXECUTE.select") {
        m_table.SelectDB(message);
    } else if (key == "EXECUTE.maintenance") {
        double date = 0;
        {
            // The date is copied under the lock and the lock released before MaintenanceDB, so a
            // long run does not block Recv or CheckMaintenance.
            BaseLock lock(m_mutex);
            if (!lock.Lock(kCode)) return false;
            date = m_lastMaintenanceDate;
        }
        m_table.MaintenanceDB(date, m_savePeriod);
    }
    return true;
}

void TarqServiceObjectDatabase::SendReply(TarqMessage& message) {
    const int number = message.GetValues().GetLong("/header/session");
    // A handle sharing the bound session (assigning a handle would clone its body).
    std::unique_ptr<TarqServerSession> session;
    {
        // Held only for the lookup. Sending happens after its release, so a slow client does not
        // hold up the session map; a number without a session gets no reply.
        base_container::ScopedLock map(m_sessionMap.GetContainerMutex(), kCode);
        if (!map.Locked()) return;
        const auto& entries = m_sessionMap.Entries();
        const auto found = entries.find(number);
        if (found == entries.end() || !found->second) return;
        session = std::make_unique<TarqServerSession>(*found->second, kHandleReference);
    }
    session->Send(message);
}

void TarqServiceObjectDatabase::CheckMaintenance() {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kCode)) return;
    std::tm local{};
    if (!platform::LocalFields(platform::WallClockNow().seconds, local)) return;
    TarqOleDate::Fields now{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                            local.tm_hour,        local.tm_min,     local.tm_sec};
    const std::optional<TarqOleDate::Fields> last = TarqOleDate::ToFields(m_lastMaintenanceDate);
    // Compares the day alone, so maintenance is queued at most once per calendar day, also after a
    // restart that read the date from the registry.
    if (last && last->year == now.year && last->month == now.month && last->day == now.day) return;
    const std::optional<TarqOleDate::Fields> time = TarqOleDate::ToFields(m_maintenanceTime);
    if (!time) return;
    // Only the time of day is taken from m_maintenanceTime, so this works for the bare 0.125 from
    // LoadSettings and for an earlier day's full date alike.
    TarqOleDate::Fields today = now;
    today.hour = time->hour;
    today.minute = time->minute;
    today.second = time->second;
    m_maintenanceTime = TarqOleDate::FromFields(today);
    // With 03:00 set, a check on 2009-03-20 at 02:59:40 returns here, while one at 03:00:40 goes
    // on with 39892.125. A program started in the afternoon catches up at its first check.
    if (!(m_maintenanceTime < TarqOleDate::FromFields(now))) return;

    TarqMessage request(0, 0, kHandleReference);
    UtilValues values = request.GetValues();
    values.PutValue("/interface", UtilValue(TarqAlarmTable::kInterface));
    values.PutValue("/command", UtilValue("EXECUTE"));
    values.PutValue("/param/command", UtilValue("maintenance"));
    // The day is done only once its request waits in the queue; otherwise the next check tries again.
    if (!Enqueue(request)) return;
    // m_mutex is still held since before Enqueue, so DispatchRequest, which reads this date under
    // the same lock, gets the new value even if it takes the request at once.
    m_lastMaintenanceDate = m_maintenanceTime;
    WriteLastMaintenanceDate();
}
