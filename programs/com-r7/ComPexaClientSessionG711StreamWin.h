#pragma once

#include <cstdint>
#include <string>

#include "programs/com/ComPexaClientSessionWin.h"

// The device session of the G.711 audio from the device (channel 10). Its receive size is 524 bytes.
class ComPexaClientSessionG711StreamWin : public ComPexaClientSessionWin {
public:
    static constexpr int32_t kRecvSize = 524;

    // Sets the receive size, then runs the common initialisation. Owner's thread, before Resume.
    void Init(const std::string& address, int port, int unitId, int channel, int assured, int lowDelay, const std::string& serviceName, ComPexaUnitInfo* unitInfo);
    int GetAssured() const { return m_assured; }
    int GetLowDelay() const { return m_lowDelay; }

private:
    int m_assured = 0;
    int m_lowDelay = 0;
};
