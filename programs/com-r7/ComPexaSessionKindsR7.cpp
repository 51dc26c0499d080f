/*
 * Makes the four kinds of device session for the connection owner. Each method allocates one
 * session, calls Init on it with the arguments it was given, and returns it as a base pointer that
 * the caller then owns. When memory runs out, Init is skipped and the result is null, so callers
 * have to check it before use.
 */
#include "programs/com-r7/ComPexaSessionKindsR7.h"

#include <new>

#include "programs/com-r7/ComPexaClientSessionAlarmCtrlWin.h"
#include "programs/com-r7/ComPexaClientSessionG711InStreamWin.h"
#include "programs/com-r7/ComPexaClientSessionG711StreamWin.h"
#include "programs/com-r7/ComPexaClientSessionSerialCtrlWin.h"

std::unique_ptr<ComPexaClientSessionWin> ComPexaSessionKindsR7::MakeAlarmCtrl(const std::string& address, int port,
                                                                              int unitId,
                                                                              const std::string& serviceName,
                                                                              ComPexaUnitInfo* unitInfo) const {
    std::unique_ptr<ComPexaClientSessionAlarmCtrlWin> session(new (std::nothrow) ComPexaClientSessionAlarmCtrlWin);
    if (session) session->Init(address, port, unitId, serviceName, unitInfo);
    // The conversion to the base pointer means the session is later deleted through
    // ComPexaClientSessionWin, which needs a virtual destructor for that.
    return session;
}

std::unique_ptr<ComPexaClientSessionWin> ComPexaSessionKindsR7::MakeG711Stream(
    const std::string& address, int port, int unitId, int channel, int assured, int lowDelay,
    const std::string& serviceName, ComPexaUnitInfo* unitInfo) const {
    std::unique_ptr<ComPexaClientSessionG711StreamWin> session(new (std::nothrow) ComPexaClientSessionG711StreamWin);
    if (session) session->Init(address, port, unitId, channel, assured, lowDelay, serviceName, unitInfo);
    return session;
}

std::unique_ptr<ComPexaClientSessionWin> ComPexaSessionKindsR7::MakeG711InStream(const std::string& address, int port,
                                                                                 int unitId, int channel,
                                                                                 const std::string& serviceName,
                                                                                 ComPexaUnitInfo* unitInfo) const {
    std::unique_ptr<ComPexaClientSessionG711InStreamWin> session(new (std::nothrow)
                                                                     ComPexaClientSessionG711InStreamWin);
    // The two zeros stand where MakeG711Stream passes assured and lowDelay. This method's
    // signature carries neither, so the values configured for the channel do not reach the session
    // this way.
    if (session) session->Init(address, port, unitId, channel, 0, 0, serviceName, unitInfo);
    return session;
}

std::unique_ptr<ComPexaClientSessionWin> ComPexaSessionKindsR7::MakeSerialCtrl(const std::string& address, int port,
                                                                               int unitId, int serialPort,
                                                                               const std::string& serviceName,
                                                                               ComPexaUnitInfo* unitInfo) const {
    std::unique_ptr<ComPexaClientSessionSerialCtrlWin> session(new (std::nothrow) ComPexaClientSessionSerialCtrlWin);
    // The values port, unitId and serialPort are all int, so swapping two of them would still
    // compile; keep them in this order.
    if (session) session->Init(address, port, unitId, serialPort, serviceName, unitInfo);
    return session;
}
