/*
 * Warns at intervals while the alarm UDP port of the current connection owner is not open. SetUp
 * lets the object that finds the owner's flag at 0 start its thread and set the flag, so later
 * ones start none. ThreadCall then runs on that thread and either logs through the owner's
 * throttle or suspends the thread.
 */
#include "programs/com-d51/ComPexaServiceObjectAlarmCtrl.h"

#include <new>

#include "framework/base/BaseLock.h"
#include "platform/Clock.h"
#include "programs/com-d51/ComPexaClientWndWin.h"

namespace kq_d51 {

namespace {

constexpr const char* kClass = "ComPexaServiceObjectAlarmCtrl";
constexpr int kBelowNormal = -1;
constexpr int kNoPointType = 4;

}  // namespace

ComPexaServiceObjectAlarmCtrl::ComPexaServiceObjectAlarmCtrl(int nodeId) : ::ComPexaServiceObjectAlarmCtrl(nodeId) {}

// Ends the thread while this is still the whole object; in the base destructor ThreadCall would no
// longer reach this class.
ComPexaServiceObjectAlarmCtrl::~ComPexaServiceObjectAlarmCtrl() { EndThread(); }

TarqServiceObject* ComPexaServiceObjectAlarmCtrl::NewInstance(int nodeId) {
    return new (std::nothrow) ComPexaServiceObjectAlarmCtrl(nodeId);
}

void ComPexaServiceObjectAlarmCtrl::SetUp() {
    m_thread.SetOwner(this, kClass);
    m_thread.SetPriority(kBelowNormal);
    if (const auto owner = ComPexaClientWndWin::Current(); owner && owner->GetAlarmThreadFlag() == 0) {
        m_thread.Start(0, true, kWatchPeriodMs, kWatchPeriodMs);
        owner->SetAlarmThreadFlag(1);
    }
    ReadActiveNode();
    m_noticeIntervalMs = TarqNoticeThrottle::ErrorNotifyIntervalMs();
}

bool ComPexaServiceObjectAlarmCtrl::ThreadCall(int) {
    const auto owner = ComPexaClientWndWin::Current();
    if (!owner) return false;
    BaseLock lock(m_mutex);
    if (!lock.Lock(0)) return false;
    // A status other than 0 counts as open and ends the watch.
    if (owner->GetAlarmUdpStatus() != 0) {
        m_thread.Suspend();
        return true;
    }
    if (owner->AlarmNotice().Pass(platform::TickCount(), m_noticeIntervalMs)) {
        m_log.Warn(0, "/string/service/com/alarmPortOpenError", "AlarmPortOpenError",
                   owner->GetAlarmUdpPort(), "", kNoPointType);
    }
    return true;
}

}  // namespace kq_d51
