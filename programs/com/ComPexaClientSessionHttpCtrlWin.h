#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/base/BaseLog.h"
#include "programs/com/ComPexaClientSessionWin.h"
#include "programs/com/ComPexaHttpReply.h"

// The device session of every short HTTP exchange with one unit: the pending request of the unit
// record (model query, device-control requests, camera commands, output pins), the reservations
// of the unit's audio input and serial ports, and the release of a serial port. A requester stores
// the request in the unit record and posts "WM_KOPLA_SENDHTTP"; the session sends it, reads the
// reply (complete by "Content-Length:", or chunked for codes 8 and 9) and answers with a type-2
// message to the requesting object or with new reservation states in the unit record. How a reply
// is read depends on the group of the service name (tables in the .cpp).
//
// Everything runs on the session thread, except Init (owner's thread, before Resume). The unit
// record's pending request and reservation states are atomic or guarded by the record.
class ComPexaClientSessionHttpCtrlWin : public ComPexaClientSessionWin {
public:
    static constexpr int32_t kRecvSize = 10000;
    static constexpr int kReplySize = 1000000;

    // The groups of service names, in the order they are tested.
    enum class Group { kR7, kP62, kP63, kP872, kW58, kOther };
    static Group GroupOf(const std::string& serviceName);

    ComPexaClientSessionHttpCtrlWin();
    ~ComPexaClientSessionHttpCtrlWin() override;

    // Names the logger, stores the service name and runs the common initialisation (channel -1).
    // Owner's thread, before Resume.
    void Init(const std::string& address, int port, int unitId, const std::string& serviceName,
              ComPexaUnitInfo* unitInfo);

    // Session thread.
    int OnSendHttp(uintptr_t wParam, intptr_t lParam);
    int OnReserveG711In(uintptr_t wParam, intptr_t lParam);
    int OnReserveSerial(uintptr_t wParam, intptr_t lParam);
    int OnReleaseSerial(uintptr_t wParam, intptr_t lParam);
    int OnClientSocketConnect(uintptr_t wParam, intptr_t lParam) override;
    int OnClientSocketClose(uintptr_t wParam, intptr_t lParam) override;
    int ExitInstance() override;
    void ReadData() override;

protected:
    void MessageMap() override;
    // The group whose reader the session uses: by default the service name's (GroupOf).
    virtual Group GroupFor(const std::string& serviceName) const { return GroupOf(serviceName); }
    // Whether the pending code goes out as soon as the connection is up; by default the codes
    // the group serves.
    virtual bool SendsAtConnect(int code) const;
    // A connection attempt that failed, or that was not made while a request was pending: by
    // default the pending request stays for its requester.
    virtual void ConnectFailed() {}
    // A request that could not be written: by default cleared without an answer.
    virtual void WriteFailed() { ClearPending(); }
    // Answers the object of the pending code's row (the camera object of channel 0) with the
    // row's error, or "ERROR.SET" "unknown" (interface "control.5xx") without row, and clears the
    // pending request, before the answer goes out when there is an object to hear it.
    void FailPending();
    void ClearPending();

private:
    enum class Reservation { kAudio, kSerial, kRelease };

    void connect();
    void exit();
    void ResetReply() { m_chunkMode = 0; }
    // Sends the pending request; false (and the failure handled) when the write failed.
    bool SendPending();
    void SendReservation(Reservation kind, intptr_t index);
    // Disconnect, "Not Connect", the pending request cleared.
    void SendFailed();
    void Dispatch(std::string_view text);
    // The reservation updates of a reply with the group's response header or a 401; true when
    // the reply was one.
    bool Reservations(std::string_view text, bool checkHeader);
    // The camera or output-pin reply of the pending code; false when the group has no row for it.
    bool CameraReply(std::string_view text, int code);
    // The answer of a kq-r7 unit's device-control request (codes 2 to 15) to its "control.5xx"
    // object: "OK." or "ERROR." by the status line, the request's name, the body as "/param/value".
    void DeviceControlReply(std::string_view text, int code);
    // Hands the message to the object of the node and interface, clearing the pending request
    // first; false (nothing cleared) when there is no such object.
    bool Answer(TarqMessage& message, const std::string& node, const char* interfaceName);

    BaseLog m_httpLog;
    ComPexaHttpReply m_reply{kReplySize};
    int m_chunkMode = 0;
    Group m_group = Group::kOther;
    // The text of the second step in flight: its reply ends in the final branch of its row.
    std::string m_secondStep;
};
