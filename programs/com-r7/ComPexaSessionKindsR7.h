#pragma once

#include "programs/com/ComPexaSessionKinds.h"

// The session kinds of the first device program: the alarm port, the serial camera tunnels and
// audio from and to the device. The program gives one to its connection owner.
class ComPexaSessionKindsR7 : public ComPexaSessionKinds {
public:
    std::unique_ptr<ComPexaClientSessionWin> MakeAlarmCtrl(const std::string& address, int port, int unitId,
                                                           const std::string& serviceName,
                                                           ComPexaUnitInfo* unitInfo) const override;
    std::unique_ptr<ComPexaClientSessionWin> MakeG711Stream(const std::string& address, int port, int unitId,
                                                            int channel, int assured, int lowDelay,
                                                            const std::string& serviceName,
                                                            ComPexaUnitInfo* unitInfo) const override;
    std::unique_ptr<ComPexaClientSessionWin> MakeG711InStream(const std::string& address, int port, int unitId,
                                                              int channel, const std::string& serviceName,
                                                              ComPexaUnitInfo* unitInfo) const override;
    std::unique_ptr<ComPexaClientSessionWin> MakeSerialCtrl(const std::string& address, int port, int unitId,
                                                            int serialPort, const std::string& serviceName,
                                                            ComPexaUnitInfo* unitInfo) const override;
};
