#include "programs/com/ComPexaClientSessionJpegStreamWin.h"

void ComPexaClientSessionJpegStreamWin::Init(const std::string& address, int port, int unitId, int channel, int frameRate, const std::string& frameSize, const std::string& serviceName, ComPexaUnitInfo* unitInfo) {
    m_recvSize = kRecvSize;
    m_frameRate = frameRate;
    m_frameSize = frameSize;
    ComPexaClientSessionWin::Init(unitInfo, address, port, unitId, channel, serviceName);
}

void ComPexaClientSessionJpegStreamWin::SetAlarmText(const std::string& text) {
    std::lock_guard<std::mutex> guard(m_alarmLock);
    m_alarmText = text;
}

std::string ComPexaClientSessionJpegStreamWin::GetAlarmText() const {
    std::lock_guard<std::mutex> guard(m_alarmLock);
    return m_alarmText;
}
