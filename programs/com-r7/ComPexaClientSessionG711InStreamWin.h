#pragma once

#include <cstdint>
#include <string>

#include "programs/com/ComPexaClientSessionWin.h"
#include "programs/com/ComPexaReservation.h"

// The device session of the G.711 audio to the device (channel 11): once the unit's audio input
// is reserved (state 6) it connects to the unit's audio-in port (7, then 9) and writes the blocks
// queued in the unit record, each once and in queue order, up to 10 per WM_KOPLA_SENDG711IN;
// whatever the device sends back becomes one empty message to the unit's "stream.audio.g711.in"
// object per read. Everything but Init runs on the session thread; it reads at most 100 bytes.
class ComPexaClientSessionG711InStreamWin : public ComPexaClientSessionWin {
public:
    static constexpr int32_t kRecvSize = 100;
    static constexpr int kBlocksPerMessage = 10;

    ~ComPexaClientSessionG711InStreamWin() override;

    // The two values after the channel are not used. Owner's thread, before Resume.
    void Init(const std::string& address, int port, int unitId, int channel, int unused1, int unused2,
              const std::string& serviceName, ComPexaUnitInfo* unitInfo);

    int ExitInstance() override;
    void OnData() override;
    int OnClientSocketConnect(uintptr_t wParam, intptr_t lParam) override;
    int OnClientSocketClose(uintptr_t wParam, intptr_t lParam) override;
    void ReadData() override;
    int OnConnectG711In(uintptr_t wParam, intptr_t lParam);
    int OnDisconnectG711In(uintptr_t wParam, intptr_t lParam);
    int OnSendG711In(uintptr_t wParam, intptr_t lParam);

    void connect();
    void exit();

protected:
    void MessageMap() override;
};
