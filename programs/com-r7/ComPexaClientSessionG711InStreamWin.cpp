#include "programs/com-r7/ComPexaClientSessionG711InStreamWin.h"

void ComPexaClientSessionG711InStreamWin::Init(const std::string& address, int port, int unitId, int channel, int, int, const std::string& serviceName, ComPexaUnitInfo* unitInfo) {
    m_recvSize = kRecvSize;
    ComPexaClientSessionWin::Init(unitInfo, address, port, unitId, channel, serviceName);
}
