#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "framework/base/BaseObjetListLock.h"
#include "framework/base/BaseThread.h"
#include "framework/server/TarqServiceObjectImp.h"
#include "framework/values/TarqMessage.h"
#include "platform/Event.h"
#include "programs/database/TarqAlarmTable.h"

// The one service object of the alarm database program ("control.database"): control sessions
// bind to it with START and send EXECUTE requests ("insert", "select", "maintenance"), which are
// queued and answered later, one at a time, by the request thread through the session whose
// number the reply carries ("/header/session"). The sessions are served in turn: the next request
// is the oldest one of the session served longest ago (a session not served since its queue last
// emptied first), so each session's requests keep their order and no session's load delays
// another's by more than one request per waiting session. A command that begins with "START"
// or "STOP" is answered at once ("OK.START", "OK.STOP"); any other is sent back unchanged.
//
// The set-up (the second Init) reads the settings ("/DBFolderPath", "/DBFileName", "/savePeriod",
// "/maintenanceHour", "/maintenanceMinute"), makes sure of the database file, reads the last
// maintenance date from the registry ("TarqServiceObjectDatabase.LastMenteDATE" under the
// program's "conf" key) and starts two threads: the request thread (kind 11 opens the database
// once, waited for up to 60 s; kind 12 runs the queue every 10 s and whenever a request comes,
// with 50 ms after each request) and the maintenance thread (kind 13 every 60 s: once per local
// calendar day, at the first check after the maintenance time, it queues a maintenance request
// and stores the day in the registry).
//
// The queue holds at most kMaxPendingPerSession requests of one session and, but for one request
// of each session that has none queued, at most kMaxPendingRequests in all; one more is answered
// "ERROR.EXECUTE" at once, and so is every EXECUTE while no request thread runs (a failed set-up).
//
// Locks: m_mutex (code 0) serialises Recv, the session binding and the maintenance check, and
// guards the maintenance dates; it comes before the queue's and the session map's own locks. The
// request thread takes the queue's lock and the map's lock without m_mutex, and alone uses the
// database connection; replies are sent after the map's lock is let go. None of the time-outs is
// logged.
class TarqServiceObjectDatabase : public TarqServiceObjectImp {
public:
    static constexpr int kMaxPendingRequests = 1000;
    static constexpr int kMaxPendingPerSession = 100;

    explicit TarqServiceObjectDatabase(int nodeId);
    // Closes the database and drops the pending requests unanswered (the threads have ended).
    ~TarqServiceObjectDatabase() override;
    TarqServiceObjectDatabase(const TarqServiceObjectDatabase&) = delete;
    TarqServiceObjectDatabase& operator=(const TarqServiceObjectDatabase&) = delete;

    TarqServiceObject* NewInstance(int nodeId) override;

    // 11 OpenDB (true when opened), 12 ProcessRequests, 13 CheckMaintenance, 14 nothing; true.
    // Other kinds: false.
    bool ThreadCall(int kind) override;
    // Takes and lets go of m_mutex: 1, 0 when it was not taken.
    int Message(TarqMessage& message, int argument) override;
    // 2 queued, 1 answered now, -1 sent back unchanged, 0 m_mutex not taken.
    int Recv(TarqMessage& message, int argument) override;
    // Closes the database, then the set-up again.
    bool ReInit(int nodeId) override;

protected:
    void SetUp() override;
    // Ends both threads, before the object is deleted: a queue being run stops after the request
    // in hand, and the requests left are not run.
    void EndThreads() override;

private:
    void LoadSettings();
    void MakeFolders();
    void ReadLastMaintenanceDate();
    void StartThreads();
    void WriteLastMaintenanceDate();

    bool OpenDB();
    void end();
    // "EXECUTE." + the request word for the three requests, else the "/command" text.
    static std::string GetCommandKey(const UtilValues& values);
    // Turns the request into its at-once refusal: "/command" "ERROR.EXECUTE", the rest kept.
    static void SetRefusal(TarqMessage& message);
    // Queues the request: false when the queue, or the session's share of it, is full or its lock
    // is not taken.
    bool Enqueue(const TarqMessage& message);
    // The next request in turn, taken out of the queue; a handle without body when there is none.
    TarqMessage TakeNext();
    static int SessionOf(const TarqMessage& message);
    void ProcessRequests();
    bool DispatchRequest(TarqMessage& message);
    void SendReply(TarqMessage& message);
    void CheckMaintenance();
    std::string RegistryKeyPath() const;

    BaseThread m_maintenanceThread{0, 0, kHandleNewValue};
    TarqAlarmTable m_table{m_log};
    int m_savePeriod = 14;
    std::string m_dbFolderPath;
    std::string m_dbFileName;
    std::string m_dbFilePath;
    double m_lastMaintenanceDate = 0;
    double m_maintenanceTime = 0;
    std::string m_programName;
    BaseObjetListLock<TarqMessage> m_requestList;
    // Under the queue's lock, of each session with requests queued: how many, and the turn in
    // which it was last served (none before its first); the number of turns served.
    std::map<int, int> m_pendingOf;
    std::map<int, uint64_t> m_servedTurn;
    uint64_t m_turns = 0;
    platform::Event m_hDBOpenEvent{false, false};
    // Set by the destructor: a queue being run stops; its pause ends at once.
    platform::Event m_ending{true, false};
    // Whether the request thread runs (the set-up got as far as starting it).
    std::atomic<bool> m_running{false};
};
