#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "programs/com/ComPexaClientSessionWin.h"

// The device session of video of one channel over HTTP. Its receive size is 10000 bytes.
class ComPexaClientSessionJpegStreamWin : public ComPexaClientSessionWin {
public:
    static constexpr int32_t kRecvSize = 10000;

    // Sets the receive size, then runs the common initialisation. Owner's thread, before Resume.
    void Init(const std::string& address, int port, int unitId, int channel, int frameRate, const std::string& frameSize, const std::string& serviceName, ComPexaUnitInfo* unitInfo);
    // Recording flag and alarm text of the frames; any thread (the service objects').
    void SetRecFlag(uint8_t flag) { m_rec = flag; }
    void SetAlarmText(const std::string& text);
    uint8_t GetRecFlag() const { return m_rec; }
    std::string GetAlarmText() const;
    int32_t GetFrameRate() const { return m_frameRate; }
    const std::string& GetFrameSizeWord() const { return m_frameSize; }

private:
    int32_t m_frameRate = 0;
    std::string m_frameSize;
    std::atomic<uint8_t> m_rec{0};
    mutable std::mutex m_alarmLock;
    std::string m_alarmText;
};
