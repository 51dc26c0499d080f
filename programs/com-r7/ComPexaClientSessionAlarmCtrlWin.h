#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseTime.h"
#include "framework/server/TarqNoticeThrottle.h"
#include "programs/com-r7/ComPexaAlarmBlockReader.h"
#include "programs/com/ComPexaClientSessionWin.h"
#include "programs/com/ComPexaUnitInfo.h"

// The device session that watches one unit's alarm inputs: it keeps a connection to the unit's
// alarm port, reads the status text blocks the device writes there, and reports each input pin or
// motion detector that changes to its channel's trigger text as a REPORT "event" to the channel's
// "control.event" object, at most once per the channel's minimum interval. It reconnects by
// itself (500 ms after a failed connect or after a close within 5 s of its connect, at once after
// a longer connection) and tells the event log of lost and failed connections, each kind at most
// once per "errorNotifyInterval" on the tick count (the first lost connection at once). Everything but Init
// runs on the session thread.
class ComPexaClientSessionAlarmCtrlWin : public ComPexaClientSessionWin {
public:
    static constexpr int32_t kRecvSize = 10000;
    static constexpr int kChannels = ComPexaUnitInfo::kAlarmChannels;
    static constexpr int kRetryMs = 500;
    // A connection closed sooner than this after its connect counts as refused: the next attempt
    // waits kRetryMs, so that a device that accepts and closes at once is not redialled at once.
    static constexpr uint32_t kBriefConnectionMs = 5000;
    static constexpr int kKeepAliveSeconds = 8;

    ComPexaClientSessionAlarmCtrlWin();
    ~ComPexaClientSessionAlarmCtrlWin() override;

    // Finds the unit name (the event-log point of its notices) in the service's active tree, reads
    // "errorNotifyInterval" (TarqNoticeThrottle), then runs the common initialisation with channel -1.
    // Owner's thread, before Resume.
    void Init(const std::string& address, int port, int unitId, const std::string& serviceName,
              ComPexaUnitInfo* unitInfo);

    bool InitInstance() override;
    int ExitInstance() override;
    void Disconnect() override;
    int OnClientSocketConnect(uintptr_t wParam, intptr_t lParam) override;
    int OnClientSocketClose(uintptr_t wParam, intptr_t lParam) override;
    void ReadData() override;
    // The keep-alive line "\r\n", at most once per 8 seconds: 1 when not connected or too soon,
    // -1 without socket or unit record, 0 when written (or failed).
    int OnSendHttp(uintptr_t wParam, intptr_t lParam);

    void connect();
    void exit();
    // The text after the first `key` up to the next `terminator` (the rest without one); empty
    // when the key does not occur.
    static std::string GetParamValue(std::string_view text, std::string_view key, std::string_view terminator);

protected:
    void MessageMap() override;

private:
    void ParseBlock(std::string_view block);
    // False when the channel has no "control.event" object.
    bool ReportChannel(int channel);
    // The event-log notice of a lost or failed connection.
    void NoticeDisconnect(int error);
    std::string UnitText() const;  // the unit id, or "x" without unit record

    BaseLog m_alarmLog;
    BaseTime m_lastKeepAlive;
    uint32_t m_noticeIntervalMs = 0;
    // Failed connects: held from the session's making. Lost connections: the first at once.
    TarqNoticeThrottle m_connectNotice;
    TarqNoticeThrottle m_closeNotice;
    uint32_t m_connectedTick = 0;
    std::string m_unitName;
    ComPexaAlarmBlockReader m_block;
    std::array<std::string, 4> m_pinText;
    std::array<std::string, 4> m_motionText;
    std::array<uint32_t, kChannels> m_lastReport{};
    std::array<std::string, kChannels> m_trigger;
    std::array<int32_t, kChannels> m_minInterval{};
};
