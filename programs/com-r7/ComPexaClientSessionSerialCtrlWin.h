#pragma once

#include <cstdint>
#include <string>

#include "programs/com/ComPexaClientSessionWin.h"

// The device session of the serial camera tunnel of one serial port (channel 0 or 1). Its receive size is 100 bytes.
class ComPexaClientSessionSerialCtrlWin : public ComPexaClientSessionWin {
public:
    static constexpr int32_t kRecvSize = 100;

    // Sets the receive size, then runs the common initialisation. Owner's thread, before Resume.
    void Init(const std::string& address, int port, int unitId, int serialPort, const std::string& serviceName, ComPexaUnitInfo* unitInfo);
};
