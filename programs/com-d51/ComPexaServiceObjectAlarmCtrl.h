#pragma once

#include <cstdint>

#include "programs/com/ComPexaServiceObjectAlarmCtrl.h"

namespace kq_d51 {

// "control.event" of the second family: the shared object (START, STOP, the reports handed to
// Message reach every bound session, the input's "trigger" and "minInterval" given to its own
// unit record), whose reports come from the UDP alarm-report session, so it asks the device
// nothing. The first of these objects started under a connection owner watches the alarm port
// instead: once a second while the port is not open it logs "AlarmPortOpenError" (the port as
// value, event path "/string/service/com/alarmPortOpenError") through the owner's throttle at
// "errorNotifyInterval" (held from the owner's making); once the port is open its thread is
// suspended for good.
//
// The watch runs on the object's thread under the object's lock; the owner's notice time is
// used by that one object only.
class ComPexaServiceObjectAlarmCtrl : public ::ComPexaServiceObjectAlarmCtrl {
public:
    static constexpr int kWatchPeriodMs = 1000;

    explicit ComPexaServiceObjectAlarmCtrl(int nodeId);
    ~ComPexaServiceObjectAlarmCtrl() override;
    TarqServiceObject* NewInstance(int nodeId) override;

    bool ThreadCall(int kind) override;

protected:
    void SetUp() override;

private:
    uint32_t m_noticeIntervalMs = 0;
};

}  // namespace kq_d51
