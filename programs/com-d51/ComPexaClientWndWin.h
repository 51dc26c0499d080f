#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/server/TarqNoticeThrottle.h"
#include "programs/com/ComPexaClientWndWin.h"

namespace kq_d51 {

class ComPexaClientSessionUdpCtrlWin;

// The connection owner of the second family: the shared owner with 64 unit records and a JPEG
// session for video channel 0 only, sessions that pace their reconnections, plus the alarm-port
// record (the UDP port, its open status), the one UDP alarm-report session of the program and
// the state of the alarm-port supervision (whether an object runs it, when it last gave notice).
//
// Each record also keeps the service name it was set for, so that a unit id used under both
// names still finds its caller's own record (FindOf, FindUnitOf). Names, ports and records are
// written while the manager starts, before the UDP session runs; the status and the supervision
// flag are atomic. Destruction ends the UDP session first (quit code 999, up
// to 10000 ms), then the shared sessions.
class ComPexaClientWndWin : public ::ComPexaClientWndWin {
public:
    static constexpr int kUnits = 64;
    static constexpr int kVideoChannels = 1;

    ComPexaClientWndWin();
    ~ComPexaClientWndWin() override;

    // The program's owner when it is one of this kind.
    static std::shared_ptr<ComPexaClientWndWin> Current();

    void SetUnit(int index, int id, const std::string& address, int httpPort, int jpegPort,
                 const std::string& userName, const std::string& password, const std::string& serviceName);
    // The index of the first record set for that name and id; -1 when none.
    int FindUnitOf(const std::string& serviceName, int id) const;
    // The first record set for the name with the id; without a name the first with the id.
    ComPexaUnitInfo* FindOf(const std::string& serviceName, int id) const override;

    void SetAlarmUdpPort(int port) { m_alarmUdpPort = port; }
    int GetAlarmUdpPort() const { return m_alarmUdpPort; }
    void SetAlarmUdpStatus(uint8_t status) { m_alarmUdpStatus = status; }
    uint8_t GetAlarmUdpStatus() const { return m_alarmUdpStatus; }
    void SetAlarmThreadFlag(uint8_t flag) { m_alarmThreadFlag = flag; }
    uint8_t GetAlarmThreadFlag() const { return m_alarmThreadFlag; }
    // The throttle of the "AlarmPortOpenError" notice, held from the owner's making; used by the
    // one object that watches the port, on its thread.
    TarqNoticeThrottle& AlarmNotice() { return m_alarmNotice; }

    // Starts the UDP alarm-report session on the alarm port: 0, or -1 when one runs already or
    // it cannot start. Manager's thread, after every alarm-control object exists.
    int StartUdpCtrl();

protected:
    std::unique_ptr<::ComPexaClientSessionHttpCtrlWin> NewHttpCtrl() const override;
    std::unique_ptr<ComPexaClientSessionJpegStreamWin> NewJpegStream() const override;
    std::unique_ptr<ComPexaClientSessionSearchCtrlWin> NewSearchCtrl() const override;

private:
    std::vector<std::string> m_unitService;
    std::atomic<int> m_alarmUdpPort{0};
    std::atomic<uint8_t> m_alarmUdpStatus{0};
    std::atomic<uint8_t> m_alarmThreadFlag{0};
    TarqNoticeThrottle m_alarmNotice;
    std::unique_ptr<ComPexaClientSessionUdpCtrlWin> m_udpSession;
};

}  // namespace kq_d51
