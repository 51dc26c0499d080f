#include "programs/com-r7/ComPexaClientSessionSerialCtrlWin.h"

void ComPexaClientSessionSerialCtrlWin::Init(const std::string& address, int port, int unitId, int serialPort, const std::string& serviceName, ComPexaUnitInfo* unitInfo) {
    m_recvSize = kRecvSize;
    ComPexaClientSessionWin::Init(unitInfo, address, port, unitId, serialPort, serviceName);
}
