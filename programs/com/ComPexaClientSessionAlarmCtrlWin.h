#pragma once

#include <cstdint>
#include <string>

#include "programs/com/ComPexaClientSessionWin.h"

// The device session of the alarm status texts of one unit. Its receive size is 10000 bytes.
class ComPexaClientSessionAlarmCtrlWin : public ComPexaClientSessionWin {
public:
    static constexpr int32_t kRecvSize = 10000;

    // Sets the receive size, then runs the common initialisation. Owner's thread, before Resume.
    void Init(const std::string& address, int port, int unitId, const std::string& serviceName, ComPexaUnitInfo* unitInfo);
};
