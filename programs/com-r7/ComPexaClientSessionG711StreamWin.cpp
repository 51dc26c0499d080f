#include "programs/com-r7/ComPexaClientSessionG711StreamWin.h"

void ComPexaClientSessionG711StreamWin::Init(const std::string& address, int port, int unitId, int channel, int assured, int lowDelay, const std::string& serviceName, ComPexaUnitInfo* unitInfo) {
    m_recvSize = kRecvSize;
    m_assured = assured;
    m_lowDelay = lowDelay;
    ComPexaClientSessionWin::Init(unitInfo, address, port, unitId, channel, serviceName);
}
