#include "framework/client/CameraServiceObjectEventControl.h"

#include <algorithm>

#include "framework/base/BaseTime.h"
#include "framework/client/TarqClientSessionControlImp.h"
#include "platform/Clock.h"

namespace {

int ElapsedMs(uint32_t since) { return static_cast<int32_t>(platform::TickCount() - since); }

}  // namespace

CameraServiceObjectEventControl::CameraServiceObjectEventControl(int)
    : m_attemptDone(true, false), m_session(0, 0, kHandleNull), m_record(0, 1, kHandleReference) {
    m_log.SetName("CameraServiceObjectEventControl");
}

CameraServiceObjectEventControl::~CameraServiceObjectEventControl() {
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
    const uint32_t begin = platform::TickCount();
    if (!m_mutex.Lock(kWaitMs)) return false;
    if (!m_started && !awaitStart(begin)) return false;
    // While the session is down (it reconnects and starts again by itself) an entry would only
    // wait for a send that cannot happen: it is dropped at once.
    const TarqClientSessionControlImp* session = TarqClientSessionControlImp::Of(m_session);
    if (!session || !session->IsStarted()) {
        m_mutex.Unlock();
        return false;
    }
    BaseTime now(0, 0, kHandleNewValue);
    m_record.SetString("/level", LevelWord(level));
    m_record.SetString("/time", now.GetString(1).ToStdString().c_str());
    m_record.SetString("/pointName", TextOrEmpty(pointName));
    m_record.SetString("/pointType", PointTypeWord(pointType));
    m_record.SetString("/errorPath", TextOrEmpty(text));
    m_record.SetLong("/debugInfo", pointType);
    m_session.SetControl(m_record, 0);
    m_mutex.Unlock();
    return true;
}

bool CameraServiceObjectEventControl::awaitStart(uint32_t begin) {
    while (!m_started) {
        if (m_attempting) {
            const int left = kWaitMs - ElapsedMs(begin);
            m_mutex.Unlock();
            if (m_failures > 0 || left <= 0) return false;
            m_attemptDone.Wait(left);
            const int rest = kWaitMs - ElapsedMs(begin);
            if (rest <= 0 || !m_mutex.Lock(rest)) return false;
            continue;
        }
        if (m_failures > 0 && ElapsedMs(m_lastAttemptEnd) < m_retryMs) {
            m_mutex.Unlock();
            return false;
        }
        m_attempting = true;
        m_attemptDone.Reset();
        m_mutex.Unlock();
        const bool started = attemptStart();
        // Nothing holds the lock for long while the session is not started.
        m_mutex.Lock(-1);
        finishStartAttempt(started);
        if (!started) m_mutex.Unlock();
        return started;
    }
    return true;
}

bool CameraServiceObjectEventControl::attemptStart() {
    // Made here, not at construction: its initialisation starts the transport's threads, and
    // none may run at static set-up.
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
    m_attemptDone.Set();
    if (!started) {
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
    m_started = true;
}

bool CameraServiceObjectEventControl::SetPath(const char* text, int, int, int) {
    if (!m_mutex.Lock(kWaitMs)) return false;
    m_serviceName = TextOrEmpty(text);
    m_mutex.Unlock();
    return true;
}
