#include "programs/com/ComPexaClientSessionSearchCtrlWin.h"

void ComPexaClientSessionSearchCtrlWin::Init(const std::string& address, int port, int unitId, ComPexaUnitInfo* searchInfo) {
    m_recvSize = kRecvSize;
    ComPexaClientSessionWin::Init(searchInfo, address, port, unitId, -1, "");
}
