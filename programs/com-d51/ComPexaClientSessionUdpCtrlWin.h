#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/base/BaseLog.h"
#include "platform/MessageThread.h"
#include "programs/com-d51/ComPexaAlarmDatagram.h"
#include "programs/com/ComPexaAsyncSocketWnd.h"

namespace kq_d51 {

class ComPexaClientWndWin;

// The program's one receiver of alarm datagrams: a message thread owning a UDP socket bound to
// the alarm port on every local address (SO_RCVBUF 65534). Each datagram (at most 10000 bytes;
// a longer one is dropped whole) is matched to its unit by its dotted source address against the
// "ip" of each unit of "tarq.com.kq-d51", then of "tarq.com.kq-d429" (the first found wins; the
// source port is not looked at); each input whose keyword it holds (ComPexaAlarmDatagram) is
// reported as one "REPORT" "event" to that unit's "control.event" object of the input's channel,
// unless the input of that very unit record reported less than its own "minInterval" ago. A
// datagram of no unit, without keyword or whose unit has no record is dropped silently; a report
// without its object is logged ("GetServiceObject") and not counted.
//
// The owner makes the session, calls Init and Resume, and ends it with Quit and Join (it outlives
// the session). Everything else runs on the session thread: the port is opened as it starts
// (the owner's alarm-port status 1 on success, else 0 and the thread idles) and closed as it
// ends. It reads the owner's records without lock (they are written before it starts).
class ComPexaClientSessionUdpCtrlWin {
public:
    static constexpr int kBufferSize = 10000;
    static constexpr int kSocketReceiveBuffer = 65534;
    static constexpr int32_t kQuitCode = 999;
    static constexpr int kUnits = 64;

    explicit ComPexaClientSessionUdpCtrlWin(ComPexaClientWndWin& owner);
    ~ComPexaClientSessionUdpCtrlWin();
    ComPexaClientSessionUdpCtrlWin(const ComPexaClientSessionUdpCtrlWin&) = delete;
    ComPexaClientSessionUdpCtrlWin& operator=(const ComPexaClientSessionUdpCtrlWin&) = delete;

    // Names the logger; keeps the port when it lies in 1 to 65535 (else none: the socket is made
    // without a port). Owner's thread, before Resume.
    void Init(int port);
    bool Resume();
    bool Quit(int exitCode) { return m_thread.Quit(exitCode); }
    bool Join(int timeoutMs) { return m_thread.Join(timeoutMs); }

private:
    bool InitInstance();
    void ExitInstance();
    bool Create(platform::MessageId readMessage);
    void Close();
    // On each readable report: one datagram; -1 when none could be taken whole.
    int ReceiveDatagram();
    void OnReceive();
    // The sender's unit id and service name by the source address: its position in the name's
    // "/unitList", or -1.
    int FindSender(int& unitId, std::string& serviceName);
    void Report(int index, int unitId, const std::string& serviceName, const ComPexaAlarmDatagram::Inputs& inputs);

    ComPexaClientWndWin& m_owner;
    platform::MessageThread m_thread;
    BaseLog m_log;
    // Tick of the last report, per unit record and input.
    std::array<std::array<uint32_t, ComPexaAlarmDatagram::kInputs>, kUnits> m_lastReport{};
    std::array<uint32_t, ComPexaAlarmDatagram::kInputs> m_minInterval{};
    std::unique_ptr<ComPexaAsyncSocketWnd> m_socketWnd;
    std::string m_senderAddress = "0.0.0.0";
    int32_t m_port = 0;
    std::unique_ptr<uint8_t[]> m_buffer;
    int32_t m_length = 0;
};

}  // namespace kq_d51
