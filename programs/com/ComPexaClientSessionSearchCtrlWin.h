#pragma once

#include <cstdint>
#include <string>

#include "programs/com/ComPexaClientSessionWin.h"

// The device session of the model query of a device given by address (the search record, unit id -1). Its receive size is 10000 bytes.
class ComPexaClientSessionSearchCtrlWin : public ComPexaClientSessionWin {
public:
    static constexpr int32_t kRecvSize = 10000;

    // Sets the receive size, then runs the common initialisation. Owner's thread, before Resume.
    void Init(const std::string& address, int port, int unitId, ComPexaUnitInfo* searchInfo);
};
