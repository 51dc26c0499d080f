#pragma once

#include "programs/com/ComPexaServiceObjectCameraCtrl.h"

namespace kq_d51 {

// "control.camera" of the second family: the shared object reduced to the unit's two output
// pins. "SET" "function" with "alarmOut" 0 or 1 asks the unit's HTTP control session for pin 1 or
// pin 2 and is answered later by the device (or by the reply watch after the unit's "timeout",
// which then withdraws the request); a busy unit, a unit without session, any other "alarmOut",
// every "GET", "EXECUTE" and other "SET" are refused at once.
class ComPexaServiceObjectCameraCtrl : public ::ComPexaServiceObjectCameraCtrl {
public:
    explicit ComPexaServiceObjectCameraCtrl(int nodeId) : ::ComPexaServiceObjectCameraCtrl(nodeId, true) {}
    TarqServiceObject* NewInstance(int nodeId) override;
};

}  // namespace kq_d51
