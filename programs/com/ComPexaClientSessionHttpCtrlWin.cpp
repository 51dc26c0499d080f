#include "programs/com/ComPexaClientSessionHttpCtrlWin.h"

void ComPexaClientSessionHttpCtrlWin::Init(const std::string& address, int port, int unitId, const std::string& serviceName, ComPexaUnitInfo* unitInfo) {
    m_recvSize = kRecvSize;
    ComPexaClientSessionWin::Init(unitInfo, address, port, unitId, -1, serviceName);
}
