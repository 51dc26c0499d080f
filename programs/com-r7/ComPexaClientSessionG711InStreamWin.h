#pragma once

#include <cstdint>
#include <string>

#include "programs/com/ComPexaClientSessionWin.h"

// The device session of the G.711 audio to the device (channel 11). Its receive size is 100 bytes.
class ComPexaClientSessionG711InStreamWin : public ComPexaClientSessionWin {
public:
    static constexpr int32_t kRecvSize = 100;

    // Sets the receive size, then runs the common initialisation. Owner's thread, before Resume.
    void Init(const std::string& address, int port, int unitId, int channel, int unused1, int unused2, const std::string& serviceName, ComPexaUnitInfo* unitInfo);
};
