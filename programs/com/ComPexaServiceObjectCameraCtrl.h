#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "framework/server/TarqNoticeThrottle.h"
#include "framework/server/TarqServiceObjectImp.h"
#include "programs/com/ComPexaCameraCommand.h"

class ComPexaClientWndWin;

// "control.camera" for one camera channel of one device unit, at the node service name +
// "[0]/unit[<unit id>]/ch[<channel id>]". START and STOP are answered at once; GET, SET and
// EXECUTE become one device request each (ComPexaCameraCommand), posted through the connection
// owner to the unit's serial tunnel or HTTP control session, and Recv answers nothing now (2):
// the device's answer, which the session gives to Message, reaches every bound session. A
// refusal, an unreachable unit, or a busy unit for a request that is not kept, is answered
// "ERROR." + the command at once.
//
// Three threads of its own, each ThreadCall under the object's lock:
//  - kind 0, the reply watch, every 100 ms from a post until the answer: after the unit's
//    "timeout" (0: never; 1..4999 as 5000; at most 30000; 100 for an "MU-7403" camera) every bound
//    session gets "ERROR." + the command with the request's name and the request is withdrawn;
//  - kind 1, serial supervision (serial family), every 1000 ms: reserves the port while sessions
//    are bound (or always, with "/comServiceInfo/serialContConnect"), releases and reserves again
//    when refused, connects the tunnel once reserved and drops it when the last session has gone;
//    the notices "SerialReserveError" and "SerialUnauthorized", each at most once per
//    "errorNotifyInterval" minutes and not before one interval after construction;
//  - kind 2, retry, every 100 ms: posts again the position queries, the lens move and the
//    trigger that found the unit busy (one kept per kind, the newest).
// A position query answered "direction.zoom" (the HTTP families' name) answers a pending
// "lens.zoom". The presets of the camera come from the camera-property service's settings; a
// preset gone to names the camera's video frames (position text) until the next move.
//
// A program of output-pin devices only makes the reduced form (the protected constructor).
//
// Locks: the object's lock first, then the connection owner's; a bound session is sent to only
// after the object's lock is let go.
class ComPexaServiceObjectCameraCtrl : public TarqServiceObjectImp {
public:
    static constexpr const char* kInterface = "control.camera";
    static constexpr int kWatchMs = 100;
    static constexpr int kSerialMs = 1000;
    static constexpr int kRetryMs = 100;

    explicit ComPexaServiceObjectCameraCtrl(int nodeId) : ComPexaServiceObjectCameraCtrl(nodeId, false) {}
    ~ComPexaServiceObjectCameraCtrl() override;
    TarqServiceObject* NewInstance(int nodeId) override;

    bool ThreadCall(int kind) override;
    // 1 with the reply written into the request, 2 when the device will answer, 0 (nothing sent)
    // without a connection owner or when the lock is not taken.
    int Recv(TarqMessage& message, int argument) override;
    // A device answer (type 2): ends the watch of the request it names, then reaches every bound
    // session unchanged. 1, or 0 when the lock is not taken.
    int Message(TarqMessage& message, int argument) override;

protected:
    // `pinsOnly`: the reduced control of a program whose devices have only the two output pins,
    // whatever the service name: every request but the pins' "SET" "function" is refused, no
    // serial supervision, no retry, no presets, no camera type (the time-out rule without the
    // quick camera); a request the device leaves unanswered is withdrawn with its time-out error.
    ComPexaServiceObjectCameraCtrl(int nodeId, bool pinsOnly);
    void SetUp() override;
    void ReadNode(UtilValues& active) override;
    // Ends the retry, serial and skeleton threads.
    void EndThreads() override;

private:
    // A request that found the unit busy: its code (0: none), its kept value and HTTP text.
    struct Deferred {
        int code = 0;
        int value = 0;
        std::string text;
    };

    int Camera(ComPexaClientWndWin& owner, const UtilValues& request, UtilValues& reply);
    int Post(ComPexaClientWndWin& owner, int code, const std::string& text, int value1, int value2);
    // Keeps a busy request for the retry; false for those that are answered "ERROR.SET" instead.
    bool Defer(const ComPexaCameraCommand& command);
    void Pending(const std::string& command, const std::string& name);
    void Watch(ComPexaClientWndWin& owner, std::vector<TarqServerSession>& sessions, TarqMessage& error);
    void Retry(ComPexaClientWndWin& owner);
    void Supervise(ComPexaClientWndWin& owner);
    bool NoSessionBound();
    void SerialNotice(TarqNoticeThrottle& notice, const char* name, const char* word);
    // The two pan/tilt/zoom families.
    bool Ptz() const;

    BaseThread m_serialThread{0, 0, kHandleNewValue};
    BaseThread m_retryThread{0, 0, kHandleNewValue};
    const bool m_pinsOnly;
    ComPexaCameraCommand::Family m_family = ComPexaCameraCommand::Family::kNone;
    std::string m_cameraType;
    int m_videoChannel = -1;
    std::map<int, ComPexaCameraCommand::Preset> m_presets;
    std::string m_presetText;
    bool m_serialContConnect = false;
    uint32_t m_noticeIntervalMs = 0;
    TarqNoticeThrottle m_reserveErrorNotice;
    TarqNoticeThrottle m_unauthorizedNotice;
    uint32_t m_watchTicks = 0;
    uint32_t m_replyTimeout = 0;
    bool m_watching = false;
    std::string m_pendingCommand;
    std::string m_pendingName;
    int m_triggerSpeed = 7;
    int m_triggerSpeedP = 7;
    int m_triggerSpeedT = 7;
    int m_triggerSpeedZ = 7;
    Deferred m_deferredPanGet;
    Deferred m_deferredTiltGet;
    Deferred m_deferredZoomGet;
    Deferred m_deferredLens;
    Deferred m_deferredTrigger;
};
