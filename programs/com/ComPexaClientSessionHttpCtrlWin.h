#pragma once

#include <cstdint>
#include <string>

#include "programs/com/ComPexaClientSessionWin.h"

// The device session of the short HTTP exchanges with one unit (parameter requests, reservations). Its receive size is 10000 bytes.
class ComPexaClientSessionHttpCtrlWin : public ComPexaClientSessionWin {
public:
    static constexpr int32_t kRecvSize = 10000;

    // Sets the receive size, then runs the common initialisation. Owner's thread, before Resume.
    void Init(const std::string& address, int port, int unitId, const std::string& serviceName, ComPexaUnitInfo* unitInfo);
};
