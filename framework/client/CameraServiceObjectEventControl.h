#pragma once

#include <cstdint>
#include <string>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseLogWriter.h"
#include "framework/client/TarqClientSessionControl.h"
#include "framework/values/UtilValues.h"
#include "platform/Event.h"
#include "platform/TimedMutex.h"

// The event-log sink: the log writer at index 2 of BaseLogWriterFactory, one per process.
// Loggers hand it every written entry to which an event-log point applies; it turns the entry
// into a record of nine fields ("/name" "error", "/level", "/time", "/timeType" "local",
// "/serviceName", "/pointName", "/pointType", "/errorPath", "/debugInfo") and sends it as a
// SET on "control.eventlog" to "tarq.eventlog.local[0]" over a control client session, without
// waiting for a reply. The session is started by the first entry; the service's replies are
// not read.
//
// While the session is not started, one entry at a time attempts the start (target, then
// START with a 1000 ms wait) without holding the sink's lock. Until the first attempt has
// failed, entries arriving meanwhile wait for its outcome within their 1000 ms; after a failure
// they are dropped at once, and so is every entry until the retry interval has passed since the
// last attempt. The interval starts at kFirstRetryMs and doubles after each further failure up
// to kMaxRetryMs. A failed attempt also withdraws the session's target, so the session makes no
// lookups or connection attempts of its own until the next attempt. Once started, the session
// keeps its connection itself and is never started again; while it has lost its peer (until it
// has reconnected and started again by itself) entries are dropped at once.
//
// Lock, Unlock, ThreadCall and Exit answer false.
class CameraServiceObjectEventControl : public BaseLogWriter {
public:
    static constexpr int kWaitMs = 1000;
    static constexpr int kStartWaitMs = 1000;
    static constexpr int kFirstRetryMs = 1000;
    static constexpr int kMaxRetryMs = 16000;
    static constexpr const char* kTarget = "tarq.eventlog.local[0]";
    static constexpr const char* kInterface = "control.eventlog";

    // Makes the empty record (message tree); starts nothing. The control session
    // (control-session table, index 0, argument 0) is made by the first start attempt.
    explicit CameraServiceObjectEventControl(int ignored);
    // A started session is stopped and logged out, each waiting up to the session's
    // commandTimeout.
    ~CameraServiceObjectEventControl() override;
    CameraServiceObjectEventControl(const CameraServiceObjectEventControl&) = delete;
    CameraServiceObjectEventControl& operator=(const CameraServiceObjectEventControl&) = delete;

    // One entry: level, the entry's value (not sent), the point type, the first text (the
    // error path) and the point name; null texts count as empty. Runs on the logging thread.
    // true when the record was handed to the session; false when the entry was dropped: the
    // lock not had within 1000 ms, the session not started or down. Costs up to eight polls of 50 ms
    // for the send; the entry that attempts a start waits up to kStartWaitMs more, and entries
    // arriving during the first attempt wait for it within their 1000 ms.
    bool Write(int level, int number1, int number2, const char* text, const char* text2) override;
    // Stores the service name of the records; it takes effect at the start, so a later call
    // changes no record. false only when the lock is not had within 1000 ms.
    bool SetPath(const char* text, int number1, int number2, int number3) override;

    // The word of a point type: 1 "LiveNodeName", 2 "AlarmNodeName", 3 "LawName", else "".
    static const char* PointTypeWord(int pointType);

private:
    // Lock held on entry: brings the session to started (true, lock held) or decides that the
    // entry is dropped (false, lock released). An attempt in progress is waited for, within
    // kWaitMs from begin, only while no attempt has failed yet.
    bool awaitStart(uint32_t begin);
    // No lock held, one caller at a time: makes the session when there is none, targets the
    // node and asks for START; true on "OK.START" in time.
    bool attemptStart();
    // Lock held: records the outcome of an attempt (building the record on success).
    void finishStartAttempt(bool started);

    BaseLog m_log;
    platform::TimedMutex m_mutex;
    // Reset when a start attempt begins, set when it ends.
    platform::Event m_attemptDone;
    TarqClientSessionControl m_session;
    UtilValues m_record;
    std::string m_serviceName;
    // Guarded by m_mutex.
    bool m_started = false;
    bool m_attempting = false;
    int m_failures = 0;
    uint32_t m_lastAttemptEnd = 0;
    int m_retryMs = kFirstRetryMs;
};
