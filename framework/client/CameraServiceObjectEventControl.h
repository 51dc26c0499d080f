#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseLogWriter.h"
#include "framework/client/TarqClientSessionControl.h"
#include "framework/values/UtilValues.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "platform/TimedMutex.h"

// The event-log sink: the log writer at index 2 of BaseLogWriterFactory, one per process.
// Loggers hand it every written entry to which an event-log point applies; it turns the entry
// into a record of nine fields ("/name" "error", "/level", "/time", "/timeType" "local",
// "/serviceName", "/pointName", "/pointType", "/errorPath", "/debugInfo") and sends it as a
// SET on "control.eventlog" to "tarq.eventlog.local[0]" over a control client session, without
// waiting for a reply. The service's replies are not read.
//
// No logging thread waits for the service: the session's start (target, then START with a
// kStartWaitMs wait) and every send run on the sink's own worker thread, made by the first
// entry. An entry only takes the sink's lock and is queued for the worker, up to kQueueLimit
// entries, while the session is started and up or a start attempt is asked for or runs; the
// entries of an attempt that fails are dropped, and so is every entry that finds no room, no
// attempt or a session that is down; the sink counts them. While the session is not started an
// entry asks the worker for a start attempt, unless one runs or the retry interval has not passed
// since the last failed one; the interval starts
// at kFirstRetryMs (the service lookup interval of a client session) and doubles after each
// further failure up to kMaxRetryMs. A failed attempt also withdraws the session's target, so
// the session makes no lookups or connection attempts of its own until the next attempt. Once
// started, the session keeps its connection itself and is never started again; while it has
// lost its peer (until it has reconnected and started again by itself) entries are dropped.
//
// Lock, Unlock, ThreadCall and Exit answer false.
class CameraServiceObjectEventControl : public BaseLogWriter {
public:
    static constexpr int kWaitMs = 1000;
    static constexpr int kStartWaitMs = 1000;
    static constexpr int kFirstRetryMs = 2000;
    static constexpr int kMaxRetryMs = 16000;
    static constexpr size_t kQueueLimit = 256;
    static constexpr const char* kTarget = "tarq.eventlog.local[0]";
    static constexpr const char* kInterface = "control.eventlog";

    // Makes the empty record (message tree); starts nothing. The control session
    // (control-session table, index 0, argument 0) is made by the first start attempt.
    explicit CameraServiceObjectEventControl(int ignored);
    // Ends the worker (after the send or start attempt it is in), then stops a started session
    // and logs it out, each waiting up to the session's commandTimeout. Queued entries that the
    // worker has not sent are dropped.
    ~CameraServiceObjectEventControl() override;
    CameraServiceObjectEventControl(const CameraServiceObjectEventControl&) = delete;
    CameraServiceObjectEventControl& operator=(const CameraServiceObjectEventControl&) = delete;

    // One entry: level, the entry's value (not sent), the point type, the first text (the
    // error path) and the point name; null texts count as empty. Runs on the logging thread and
    // waits only for the sink's lock (up to kWaitMs), which no one holds across a send or a
    // start. true when the record was queued (it is still dropped when the start it waits for
    // fails); false when the entry was dropped.
    bool Write(int level, int number1, int number2, const char* text, const char* text2) override;
    // Stores the service name of the records; it takes effect at the start, so a later call
    // changes no record. false only when the lock is not had within 1000 ms.
    bool SetPath(const char* text, int number1, int number2, int number3) override;

    // The entries dropped so far (lock not had, no start attempt, a failed one, session down,
    // queue full).
    uint64_t DroppedCount() const { return m_dropped.load(std::memory_order_relaxed); }

    // The word of a point type: 1 "LiveNodeName", 2 "AlarmNodeName", 3 "LawName", else "".
    static const char* PointTypeWord(int pointType);

private:
    // One entry's fields as the record carries them.
    struct Entry {
        const char* level;
        std::string time;
        std::string pointName;
        const char* pointType;
        std::string errorPath;
        long debugInfo;
    };

    // Lock held: counts the entry as dropped, releases the lock; false.
    bool drop();
    // Lock held: asks the worker for a start attempt when none runs and the retry interval
    // allows one.
    void requestStart();
    // The worker: start attempts and sends until the sink ends.
    void run();
    // Worker, no lock held: makes the session when there is none, targets the node and asks
    // for START; true on "OK.START" in time.
    bool attemptStart();
    // Worker, lock held: records the outcome of an attempt (building the record on success).
    void finishStartAttempt(bool started);
    // Worker, no lock held: fills the record with the entry and hands it to the session.
    void send(const Entry& entry);

    BaseLog m_log;
    platform::TimedMutex m_mutex;
    // Set for the worker when there is something to do.
    platform::Event m_wake;
    platform::Thread m_worker;
    // Made and used by the worker (and by the destructor once the worker has ended); an entry
    // only asks the started session whether it is up, after m_started was set under the lock.
    TarqClientSessionControl m_session;
    UtilValues m_record;
    // Guarded by m_mutex.
    std::string m_serviceName;
    std::deque<Entry> m_queue;
    bool m_ending = false;
    bool m_started = false;
    bool m_startWanted = false;
    bool m_attempting = false;
    int m_failures = 0;
    uint32_t m_lastAttemptEnd = 0;
    int m_retryMs = kFirstRetryMs;
    std::atomic<uint64_t> m_dropped{0};
};
