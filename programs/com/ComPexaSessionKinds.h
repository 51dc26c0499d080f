#pragma once

#include <memory>
#include <string>

class ComPexaClientSessionWin;
class ComPexaUnitInfo;

// The session kinds that a device program has of its own (the alarm port, the serial camera
// tunnels, audio from and to the device): the program hands an implementation to the connection
// owner, which asks it for a session when one of these kinds is started. Each call makes a new
// session whose thread is not yet running and runs the kind's Init; null when the program has no
// such kind. Called on the owner's caller's thread; keeps nothing of the session.
class ComPexaSessionKinds {
public:
    virtual ~ComPexaSessionKinds() = default;

    virtual std::unique_ptr<ComPexaClientSessionWin> MakeAlarmCtrl(const std::string& address, int port, int unitId,
                                                                   const std::string& serviceName,
                                                                   ComPexaUnitInfo* unitInfo) const = 0;
    virtual std::unique_ptr<ComPexaClientSessionWin> MakeG711Stream(const std::string& address, int port, int unitId,
                                                                    int channel, int assured, int lowDelay,
                                                                    const std::string& serviceName,
                                                                    ComPexaUnitInfo* unitInfo) const = 0;
    virtual std::unique_ptr<ComPexaClientSessionWin> MakeG711InStream(const std::string& address, int port,
                                                                      int unitId, int channel,
                                                                      const std::string& serviceName,
                                                                      ComPexaUnitInfo* unitInfo) const = 0;
    virtual std::unique_ptr<ComPexaClientSessionWin> MakeSerialCtrl(const std::string& address, int port, int unitId,
                                                                    int serialPort, const std::string& serviceName,
                                                                    ComPexaUnitInfo* unitInfo) const = 0;
};
