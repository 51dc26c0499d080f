#pragma once

#include <cstdint>
#include <string>

#include "framework/base/BaseLog.h"
#include "programs/com-r7/ComPexaG711FrameClock.h"
#include "programs/com/ComPexaClientSessionWin.h"

// The device session of the G.711 audio from the device (channel 10): asks for the stream with
// one request, cuts the bytes after the reply header into frames (start code 00 00 00 80, length
// 512, stamp, 512 samples; all big-endian) and hands each to the unit's "stream.audio.g711.out"
// object as a DATA message with its stamp and a time that follows the stamps. Garbage, a start
// code with too few bytes after it and frames of another length never stall it. The service
// object starts and stops it (WM_KOPLA_RESETSTREAM). Everything but Init runs on the session
// thread; it reads at most one frame (524 bytes) at a time.
class ComPexaClientSessionG711StreamWin : public ComPexaClientSessionWin {
public:
    static constexpr int32_t kRecvSize = 524;
    static constexpr int kHeaderSize = 12;
    static constexpr int kSamples = 512;

    ComPexaClientSessionG711StreamWin();
    ~ComPexaClientSessionG711StreamWin() override;

    // Owner's thread, before Resume.
    void Init(const std::string& address, int port, int unitId, int channel, int assured, int lowDelay,
              const std::string& serviceName, ComPexaUnitInfo* unitInfo);

    int ExitInstance() override;
    void Disconnect() override;
    int SendRequest() override;
    void GetTimeStamp(const uint8_t* header, std::string& text) override;
    int GetFrameSize(const uint8_t* header) override;
    // The first start code followed by a length of 512; -2 when a start code has fewer than 12
    // bytes after it (the next read completes it); -1 without one. Start codes with another
    // length are skipped.
    int FindStartCode(const uint8_t* bytes, int length) override;
    void OnData() override;
    // wParam the report flag, lParam the start flag.
    int ResetStream(uintptr_t report, intptr_t start);
    static uint32_t GetStamp(const uint8_t* header);

    void exit();

protected:
    void MessageMap() override;

private:
    void DeliverFrame();

    ComPexaG711FrameClock m_clock;
    int m_assured = 0;
    int m_lowDelay = 0;
    BaseLog m_g711Log;
};
