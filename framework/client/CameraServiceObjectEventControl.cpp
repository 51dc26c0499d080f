/*
 * Turns log entries into records for a remote event-log service without making the logging thread
 * wait for the network. Write checks the state under m_mutex, queues the entry and wakes the
 * worker; run makes the start attempts and drains the queue, releasing the lock around each
 * attempt and send. The flags m_startWanted, m_attempting, m_started and m_ending, all changed
 * under that lock, decide whether an entry is queued or dropped.
 */
#include "framework/client/CameraServiceObjectEventControl.h"

#include <algorithm>

#include "framework/base/BaseTime.h"
#include "framework/client/TarqClientSessionControlImp.h"
#include "platform/Clock.h"

namespace {

// Unsigned subtraction stays right when the tick counter wraps: since 0xFFFFFFF0 and now 0x10 give
// 32.
int ElapsedMs(uint32_t since) { return static_cast<int32_t>(platform::TickCount() - since); }

}  // namespace

CameraServiceObjectEventControl::CameraServiceObjectEventControl(int)
    : m_wake(false, false), m_session(0, 0, kHandleNull), m_record(0, 1, kHandleReference) {
    m_log.SetName("CameraServiceObjectEventControl");
}

CameraServiceObjectEventControl::~CameraServiceObjectEventControl() {
    m_mutex.Lock(-1);
    m_ending = true;
    m_mutex.Unlock();
    if (m_worker.Joinable()) {
        m_wake.Set();
        m_worker.Join();
    }
    // The worker has been joined, so m_started can be read without the lock. After a failed
    // attempt there is nothing to undo here, as attemptStart has already withdrawn the target.
    if (!m_started) return;
    m_session.StopControl(-1);
    m_session.ExitTarget(-1);
}

const char* CameraServiceObjectEventControl::PointTypeWord(int pointType) {
    switch (pointType) {
        case 1:
            return "LiveNodeName";
        case 2:
            return "AlarmNodeName";
        case 3:
            return "LawName";
        default:
            return "";
    }
}

bool CameraServiceObjectEventControl::Write(int level, int, int pointType, const char* text,
                                            const char* pointName) {
    // Counts the loss itself, because drop() would unlock a mutex this thread does not hold.
    if (!m_mutex.Lock(kWaitMs)) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    if (m_ending) return drop();
    // Made here, not at construction: no thread may run at static set-up.
    if (!m_worker.Joinable() && !m_worker.Start([this] { run(); })) return drop();
    if (m_started) {
        // While the session is down (it reconnects and starts again by itself) a record could
        // only wait for a send that cannot happen.
        const TarqClientSessionControlImp* session = TarqClientSessionControlImp::Of(m_session);
        if (!session || !session->IsStarted()) return drop();
    } else {
        requestStart();
        // Both flags are still false only when requestStart refused because of the retry interval;
        // no attempt would then pick the entry up.
        if (!m_startWanted && !m_attempting) return drop();
    }
    if (m_queue.size() >= kQueueLimit) return drop();
    // The time is taken when the entry is queued, so a record that waits behind a start still
    // carries its logging time.
    BaseTime now(0, 0, kHandleNewValue);
    m_queue.push_back({LevelWord(level), now.GetString(1).ToStdString(), TextOrEmpty(pointName),
                       PointTypeWord(pointType), TextOrEmpty(text), pointType});
    m_mutex.Unlock();
    m_wake.Set();
    return true;
}

bool CameraServiceObjectEventControl::drop() {
    m_dropped.fetch_add(1, std::memory_order_relaxed);
    m_mutex.Unlock();
    return false;
}

void CameraServiceObjectEventControl::requestStart() {
    if (m_startWanted || m_attempting) return;
    // The failure count lets the first attempt through at once, while m_lastAttemptEnd is not yet
    // a real time.
    if (m_failures > 0 && ElapsedMs(m_lastAttemptEnd) < m_retryMs) return;
    m_startWanted = true;
    m_wake.Set();
}

void CameraServiceObjectEventControl::run() {
    for (;;) {
        m_wake.Wait(-1);
        // Nothing holds the lock across a wait for the service.
        m_mutex.Lock(-1);
        if (m_startWanted && !m_ending) {
            // Both flags change under one hold of the lock, so Write sees one of them set
            // throughout and keeps queueing without asking for a second attempt.
            m_startWanted = false;
            m_attempting = true;
            m_mutex.Unlock();
            const bool started = attemptStart();
            m_mutex.Lock(-1);
            finishStartAttempt(started);
            if (!started) {
                m_dropped.fetch_add(m_queue.size(), std::memory_order_relaxed);
                m_queue.clear();
            }
        }
        // Entries are left here only once the session has started, since a failed attempt clears
        // the queue under the same lock.
        while (!m_queue.empty() && !m_ending) {
            const Entry entry = std::move(m_queue.front());
            m_queue.pop_front();
            m_mutex.Unlock();
            send(entry);
            m_mutex.Lock(-1);
        }
        const bool ending = m_ending;
        m_mutex.Unlock();
        if (ending) return;
    }
}

bool CameraServiceObjectEventControl::attemptStart() {
    if (m_session.IsNull()) m_session.Assign(TarqClientSessionControl(0, 0, kHandleNewValue));
    m_session.SetTarget(kTarget, nullptr, nullptr, -1, -1);
    if (m_session.StartControl(kInterface, false, kStartWaitMs)) return true;
    // Until the next attempt the session neither looks the service up nor connects.
    m_session.StopControl(0);
    m_session.ExitTarget(0);
    return false;
}

void CameraServiceObjectEventControl::finishStartAttempt(bool started) {
    m_attempting = false;
    if (!started) {
        // The first failure keeps 2000 ms; the next ones give 4000, 8000 and 16000, where it
        // stays.
        if (m_failures > 0) m_retryMs = std::min(m_retryMs * 2, kMaxRetryMs);
        ++m_failures;
        m_lastAttemptEnd = platform::TickCount();
        return;
    }
    m_record.DeleteChildNodes(0);
    m_record.PutValue("/name", UtilValue("error"));
    m_record.PutValue("/level", UtilValue(""));
    m_record.PutValue("/time", UtilValue(""));
    m_record.PutValue("/timeType", UtilValue("local"));
    m_record.PutValue("/serviceName", UtilValue(m_serviceName.c_str()));
    m_record.PutValue("/pointName", UtilValue(""));
    m_record.PutValue("/pointType", UtilValue(""));
    m_record.PutValue("/errorPath", UtilValue(""));
    m_record.PutValue("/debugInfo", UtilValue(0L));
    // Set last and under the lock: from here on logging threads read m_session, which the worker
    // no longer reassigns.
    m_started = true;
}

// Overwrites all six varying fields, so nothing of the previous entry remains in the reused
// record.
void CameraServiceObjectEventControl::send(const Entry& entry) {
    m_record.SetString("/level", entry.level);
    m_record.SetString("/time", entry.time.c_str());
    m_record.SetString("/pointName", entry.pointName.c_str());
    m_record.SetString("/pointType", entry.pointType);
    m_record.SetString("/errorPath", entry.errorPath.c_str());
    m_record.SetLong("/debugInfo", entry.debugInfo);
    m_session.SetControl(m_record, 0);
}

bool CameraServiceObjectEventControl::SetPath(const char* text, int, int, int) {
    if (!m_mutex.Lock(kWaitMs)) return false;
    // Locked because the worker reads the name in finishStartAttempt.
    m_serviceName = TextOrEmpty(text);
    m_mutex.Unlock();
    return true;
}
