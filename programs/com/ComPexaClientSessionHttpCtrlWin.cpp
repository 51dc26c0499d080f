/*
 * Runs the HTTP control connection of one unit: it sends the request held in ComPexaUnitInfo and
 * the audio and serial reservations, and turns replies into answers to service objects or into new
 * reservation states. A posted request connects first if needed and goes out from
 * OnClientSocketConnect or OnSendHttp. ReadData cuts the received bytes into replies, and Dispatch
 * passes them to the camera, device-control or reservation reader. The service name's group
 * selects the traits and the camera table that steer this. One request is pending at a time, and
 * its code is 0 once it is answered or cleared.
 */
#include "programs/com/ComPexaClientSessionHttpCtrlWin.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <initializer_list>
#include <limits>

#include "framework/server/TarqReplyCommand.h"
#include "framework/server/TarqServiceObjectManager.h"
#include "framework/values/TarqMessage.h"
#include "framework/values/UtilValues.h"
#include "programs/com/ComPexaMessages.h"
#include "programs/com/ComPexaReservation.h"
#include "programs/com/ComPexaUnitInfo.h"

namespace {

using Group = ComPexaClientSessionHttpCtrlWin::Group;

constexpr const char* kNotConnect = "Not Connect";
// Compared as a whole text, with a status line less its version, with a parameter's status and
// with the line behind a reservation header.
constexpr const char* kOk = "200 OK";

// Request codes the reader knows.
constexpr int kModelQuery = 1;
constexpr int kRecordingSearch = 7;
// Codes 12 to 15 belong to this range but have no row in kDeviceControl, so their replies are
// answered "unknown".
constexpr int kLastDeviceControl = 15;
constexpr int kFirstCamera = 16;

// The groups of service names, tested in this order; the first whose name occurs decides.
struct GroupEntry {
    Group group;
    std::array<const char*, 3> names;
};
// Names are searched as parts of the service name, so "tarq.com.kq-p873tzb" is already found
// through "tarq.com.kq-p873". Both lead to the same group, and the different tilt of that model is
// handled by name in CameraReply.
constexpr GroupEntry kGroups[] = {
    {Group::kR7, {"tarq.com.kq-r7", nullptr, nullptr}},
    {Group::kP62, {"tarq.com.kq-p62", nullptr, nullptr}},
    {Group::kP63, {"tarq.com.kq-p63", "tarq.com.kq-p381", nullptr}},
    {Group::kP872, {"tarq.com.kq-p872", "tarq.com.kq-p873", "tarq.com.kq-p873tzb"}},
    {Group::kW58, {"tarq.com.kq-w58", "tarq.com.kq-w391", nullptr}},
};

// What a reply of a position query is turned into: the value behind the key (every "." removed
// when asked), as text, or as the number offset + value * scale / divisor.
struct Query {
    // Null marks a row that is no position query; CameraReply then judges the statuses instead.
    const char* key = nullptr;
    const char* param = nullptr;
    bool noDots = false;
    bool asText = false;
    // Example for the pan of kW58Table: "s278" gives 1278 * 8 + 278 * -8 = 8000, the pan for which
    // the encoder sends s278. The product is formed before the division, so that less is lost to
    // rounding.
    int64_t offset = 0, scale = 1, divisor = 1;
};

// One row of a group's camera table: the codes it answers, the statuses ("key&" up to the line
// end) that must all be "200 OK" for a second step (with its request text), and those of the
// final branch (all "200 OK", or the one alternative, or the one also-accepted status).
struct CameraRow {
    int from, to;
    const char* name;
    const char* okCommand;
    const char* errorCommand;
    // Unused places are null and are skipped by AllOk.
    std::array<const char*, 3> final;
    std::array<const char*, 2> step;
    // Used as a printf format with the two camera parameters as arguments. Texts without "%d"
    // ignore them, but a literal percent sign would have to be doubled.
    const char* stepText;
    const char* alternative;
    const char* alsoAccepted;
    Query query;
};

constexpr const char* kSet = "OK.SET";
constexpr const char* kSetError = "ERROR.SET";
constexpr const char* kExecute = "OK.EXECUTE";
constexpr const char* kExecuteError = "ERROR.EXECUTE";
// The trailing "&" is part of the key: it picks "camera.motion.pan&200 OK" and not the line of
// "camera.motion.pan.speed".
constexpr const char* kPan = "camera.motion.pan&";
constexpr const char* kTilt = "camera.motion.tilt&";
constexpr const char* kZoom = "camera.motion.zoom&";

constexpr CameraRow Position(int code, const char* name, Query query) {
    return {code, code, name, "OK.GET", kSetError, {}, {}, nullptr, nullptr, nullptr, query};
}
constexpr CameraRow Status(int from, int to, const char* name, std::array<const char*, 3> final) {
    return {from, to, name, kSet, kSetError, final, {}, nullptr, nullptr, nullptr, {}};
}
// A movement takes two requests: the first sets mode and speed, and when both are "200 OK" the
// step text starts it. A stop request sends the status alone, so its reply has no mode and speed
// to pass the step test and is judged by the status at once.
constexpr CameraRow Trigger(int from, int to, const char* mode, const char* speed, const char* status,
                            const char* stepText) {
    return {from, to, "trigger", kExecute, kExecuteError, {status}, {mode, speed}, stepText, nullptr, nullptr, {}};
}

constexpr CameraRow kPin1 = Status(35, 35, "function", {"peripheral.output_pin.pin(1).status&"});
constexpr CameraRow kPin2 = Status(36, 36, "function", {"peripheral.output_pin.pin(2).status&"});
constexpr CameraRow kPanTrigger = Trigger(37, 39, "camera.motion.pan.mode&", "camera.motion.pan.speed&",
                                          "camera.motion.pan.status&", "param?camera.motion.pan.status=start");
constexpr CameraRow kTiltTrigger = Trigger(40, 42, "camera.motion.tilt.mode&", "camera.motion.tilt.speed&",
                                           "camera.motion.tilt.status&", "param?camera.motion.tilt.status=start");
constexpr CameraRow kZoomTrigger = Trigger(47, 49, "camera.motion.zoom.mode&", "camera.motion.zoom.speed&",
                                           "camera.motion.zoom.status&", "param?camera.motion.zoom.status=start");

// A preset goes out in two steps here: the zoom first, then pan and tilt from the two camera
// parameters once the zoom is accepted. The final answer therefore depends on the pan and tilt
// statuses.
constexpr CameraRow kW58Table[] = {
    Position(16, "direction.pan", {"camera.motion.pan=s", "/param/pan", false, false, 1278 * 8, -8, 1}),
    Position(17, "direction.tilt", {"camera.motion.tilt=s", "/param/tilt", false, false, 0, 8, 1}),
    Position(18, "direction.zoom", {"camera.motion.zoom=x", "/param/zoom", true, false, 10000, -100, 8}),
    Status(19, 19, "direction", {kPan, kTilt}),
    Status(20, 20, "lens", {kZoom}),
    {23, 24, "position", kSet, kSetError, {kPan, kTilt}, {kZoom},
     "param?camera.motion.pan.speed=100&camera.motion.tilt.speed=100&camera.motion.pan=s%d&camera.motion.tilt=s%d",
     nullptr, nullptr, {}},
    kPin1, kPin2, kPanTrigger, kTiltTrigger, kZoomTrigger,
};

// Zoom is read as 9999 less the device's value: "99.99" becomes 9999 and gives 0. A preset is one
// request in this group, and it succeeds with the three axis statuses or with the status of
// position 0, which a "goto" request asks for instead.
constexpr CameraRow kP872Table[] = {
    Position(16, "direction.pan", {"camera.motion.pan=", "/param/pan", true, true, 0, 1, 1}),
    Position(17, "direction.tilt", {"camera.motion.tilt=", "/param/tilt", true, true, 0, 1, 1}),
    Position(18, "direction.zoom", {"camera.motion.zoom=", "/param/zoom", true, false, 9999, -1, 1}),
    Status(19, 19, "direction", {kPan, kTilt}),
    Status(20, 20, "lens", {kZoom}),
    {23, 24, "position", kSet, kSetError, {kPan, kTilt, kZoom}, {}, nullptr, "camera.position(0).status&", nullptr, {}},
    Status(33, 34, "function", {"camera.motion.auto_pan.status&"}),
    kPin1, kPin2, kPanTrigger, kTiltTrigger,
    Trigger(43, 45, "camera.focus.mode&", "camera.focus.speed&", "camera.focus.status&",
            "param?camera.focus.status=start"),
    {46, 46, "trigger", kExecute, kExecuteError, {"camera.focus&"}, {}, nullptr, nullptr, "202 Accepted", {}},
    kZoomTrigger,
};

constexpr CameraRow kPinTable[] = {kPin1, kPin2};

// The device-control requests a kq-r7 unit's answer is given back for: the name of the answer,
// and whether the request was a "GET" (else a "SET"). Other codes are answered "unknown".
struct DeviceControlRow {
    int code;
    const char* name;
    bool get;
};
constexpr DeviceControlRow kDeviceControl[] = {
    {2, "revision", true}, {3, "status", true},      {4, "setting", true}, {5, "cameraTitle", false},
    {6, "log", false},     {7, "find", false},       {8, "copy", false},   {9, "copyToDisc", false},
    {10, "key", false},    {11, "outputPin", false},
};

// The tilt of this model is the device's value less 3000, as text.
constexpr const char* kTiltOffsetModel = "tarq.com.kq-p873tzb";
// Replaces the tilt row for this model: "40.00" becomes 4000, and 4000 - 3000 gives the text
// "1000".
constexpr Query kTiltOffsetQuery = {"camera.motion.tilt=", "/param/tilt", true, true, -3000, 1, 1};

// What each group does with a reply, and which pending codes go out as soon as it connects.
struct GroupTraits {
    const char* responseHeader;  // names a reservation reply; null: the group reads none
    bool serialToo;              // reservation and 401 updates reach the serial ports too
    int cameraFrom;              // codes from here on are answered by the camera table
    const CameraRow* table;
    size_t rows;
    // When false, a reply without a camera row goes on to the reservation reader instead.
    bool unknownForOthers;       // a code without row is answered "unknown"
    bool closeAfterReply;
    // Both ends are included; a start above the end, as in kOther, means that nothing is sent on
    // connecting.
    int sendFrom, sendTo;        // codes sent at once on connecting
};

// Takes the row count from the array itself, so it cannot drift from the table. Groups without a
// table are written out by hand, since a null pointer has no length to deduce.
template <size_t N>
constexpr GroupTraits Traits(const char* header, bool serial, int cameraFrom, const CameraRow (&table)[N], bool unknown,
                             bool close, int sendFrom, int sendTo) {
    return {header, serial, cameraFrom, table, N, unknown, close, sendFrom, sendTo};
}

const GroupTraits& TraitsOf(Group group) {
    // Device-control requests go out on connecting too: after a time-out withdrew one (closing the
    // connection) the next would otherwise never be sent.
    static const GroupTraits kR7 = {"x-kqr7_response", true, std::numeric_limits<int>::max(), nullptr, 0, false, false,
                                    kModelQuery, kLastDeviceControl};
    static const GroupTraits kP62 = Traits(nullptr, false, 0, kPinTable, true, false, 35, 36);
    static const GroupTraits kP63 = Traits("_response", true, 0, kPinTable, false, false, 35, 36);
    static const GroupTraits kP872 = Traits("_response", false, kFirstCamera, kP872Table, true, false, kFirstCamera,
                                            std::numeric_limits<int>::max());
    static const GroupTraits kW58 = Traits("_response", false, kFirstCamera, kW58Table, true, true, kFirstCamera,
                                           std::numeric_limits<int>::max());
    static const GroupTraits kOther = {nullptr, false, std::numeric_limits<int>::max(), nullptr, 0, false, false, 0, -1};
    switch (group) {
        case Group::kR7: return kR7;
        case Group::kP62: return kP62;
        case Group::kP63: return kP63;
        case Group::kP872: return kP872;
        case Group::kW58: return kW58;
        // Named instead of covered by a default label, so compilers can warn when a new Group
        // value has no case.
        case Group::kOther: break;
    }
    return kOther;
}

// The group's camera-table row of the code, or null.
const CameraRow* RowOf(Group group, int code) {
    const GroupTraits& traits = TraitsOf(group);
    if (code < traits.cameraFrom) return nullptr;
    for (size_t i = 0; i < traits.rows; ++i) {
        if (code >= traits.table[i].from && code <= traits.table[i].to) return &traits.table[i];
    }
    return nullptr;
}

// Reservation updates: a state and the state it becomes.
struct Update {
    int from, to;
};
constexpr Update kAudioOk[] = {{ComPexaReservation::kRequested, ComPexaReservation::kReserved},
                               {ComPexaReservation::kReleaseInUse, ComPexaReservation::kNotReserved},
                               {ComPexaReservation::kReleaseRequested, ComPexaReservation::kNotReserved}};
// Differs from audio in one state: a port released while in use becomes kReleased, not
// kNotReserved. That is why SendReservation leaves kReleaseInUse as it is.
constexpr Update kSerialOk[] = {{ComPexaReservation::kRequested, ComPexaReservation::kReserved},
                                {ComPexaReservation::kReleaseInUse, ComPexaReservation::kReleased},
                                {ComPexaReservation::kReleaseRequested, ComPexaReservation::kNotReserved}};
constexpr Update kForbidden[] = {{ComPexaReservation::kRequested, ComPexaReservation::kRefused},
                                 {ComPexaReservation::kReleaseRequested, ComPexaReservation::kNotReserved},
                                 {ComPexaReservation::kReleaseInUse, ComPexaReservation::kReleaseRefused}};

// Makes at most one change and tells whether it did. A state without an entry stays as it is, so
// an "OK" does not touch a port that was not waiting for one. Reservations uses the result to stop
// at the first port changed.
template <size_t N>
bool Apply(const Update (&updates)[N], int& state) {
    for (const Update& update : updates) {
        if (state == update.from) {
            state = update.to;
            return true;
        }
    }
    return false;
}

bool Contains(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

// Turns two-decimal numbers into whole hundredths: "-45.50" becomes "-4550". With another number
// of decimals the scale would be different.
std::string WithoutDots(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '.'), text.end());
    return text;
}

// "200 OK" as the status of the key ("key&" up to the line end).
bool Ok(std::string_view text, const char* key, const char* alsoAccepted = nullptr) {
    const std::string status = ComPexaHttpReply::GetParamValue(text, key, "\r\n");
    return status == kOk || (alsoAccepted != nullptr && status == alsoAccepted);
}

template <size_t N>
bool AllOk(std::string_view text, const std::array<const char*, N>& keys) {
    // Keeps an empty list from counting as success: a row without step keys must not start a
    // second step.
    bool any = false;
    for (const char* key : keys) {
        if (key == nullptr) continue;
        if (!Ok(text, key)) return false;
        any = true;
    }
    return any;
}

TarqMessage NewMessage(const char* command, const char* interfaceName, const char* name) {
    TarqMessage message(0, 0, kHandleReference);
    UtilValues values = message.GetValues();
    values.PutValue("/command", UtilValue(command));
    values.PutValue("/interface", UtilValue(interfaceName));
    values.PutValue("/param/name", UtilValue(name));
    return message;
}

}  // namespace

ComPexaClientSessionHttpCtrlWin::Group ComPexaClientSessionHttpCtrlWin::GroupOf(const std::string& serviceName) {
    for (const GroupEntry& entry : kGroups) {
        for (const char* name : entry.names) {
            if (name != nullptr && serviceName.find(name) != std::string::npos) return entry.group;
        }
    }
    return Group::kOther;
}

ComPexaClientSessionHttpCtrlWin::ComPexaClientSessionHttpCtrlWin() = default;

// The member function exit is meant, not the one of the C library. It has nothing to do when the
// state is idle, so a call after ExitInstance does no harm.
ComPexaClientSessionHttpCtrlWin::~ComPexaClientSessionHttpCtrlWin() { exit(); }

void ComPexaClientSessionHttpCtrlWin::Init(const std::string& address, int port, int unitId,
                                           const std::string& serviceName, ComPexaUnitInfo* unitInfo) {
    m_httpLog.SetName("ComPexaClientSessionHttpCtrlWin");
    m_recvSize = kRecvSize;
    // TraitsOf and RowOf are asked with this group at each later step, so it has to be known
    // before the first request or reply.
    m_group = GroupFor(serviceName);
    ComPexaClientSessionWin::Init(unitInfo, address, port, unitId, -1, serviceName);
}

void ComPexaClientSessionHttpCtrlWin::MessageMap() {
    ComPexaClientSessionWin::MessageMap();
    using Self = ComPexaClientSessionHttpCtrlWin;
    const ComPexaMessages& ids = ComPexaMessages::Get();
    BindKindMessage<Self>(ids.reserveG711In, &Self::OnReserveG711In);
    BindKindMessage<Self>(ids.reserveSerial, &Self::OnReserveSerial);
    BindKindMessage<Self>(ids.releaseSerial, &Self::OnReleaseSerial);
    BindKindMessage<Self>(ids.sendHttp, &Self::OnSendHttp);
}

int ComPexaClientSessionHttpCtrlWin::ExitInstance() {
    exit();
    return ComPexaClientSessionWin::ExitInstance();
}

void ComPexaClientSessionHttpCtrlWin::connect() {
    m_httpLog.Debug(m_unitId, "ComPexaClientSessionHttpCtrlWin.connect", "");
    // During an attempt nothing more is started: the pending request stays in the unit info, and
    // OnClientSocketConnect picks it up.
    if (m_state != kIdle) return;
    const ComPexaMessages& ids = ComPexaMessages::Get();
    if (Connect(ids.connect, ids.recv, ids.close) != 1) {
        // No attempt now (no address, or the pacing holds it back): a pending request is failed
        // as a failed attempt fails it, else it would wait for a connection that is never made.
        if (m_pUnitInfo != nullptr && m_pUnitInfo->m_requestKind != 0) ConnectFailed();
        return;
    }
    m_httpLog.Debug(m_unitId, "ComPexaClientSessionHttpCtrlWin.connect called", "");
    // OnClientSocketConnect ignores a success in any other state, so this has to be set before
    // that message is handled.
    m_state = kConnecting;
}

// Closes the connection but leaves the pending request alone; callers that want it gone clear it
// themselves. CameraReply relies on this between its two steps.
void ComPexaClientSessionHttpCtrlWin::exit() {
    m_httpLog.Debug(m_unitId, "ComPexaClientSessionHttpCtrlWin.exit", "");
    if (m_pUnitInfo == nullptr || m_state == kIdle) return;
    Disconnect();
    char line[64];
    std::snprintf(line, sizeof line, "HTTP Disconnect[exit](%d)", m_unitId);
    m_httpLog.Debug(m_unitId, line, "");
}

// Code 0 is what marks the unit as free. The second-step text goes with it, otherwise a later
// request with the same text would be taken for a second step.
void ComPexaClientSessionHttpCtrlWin::ClearPending() {
    if (m_pUnitInfo != nullptr) m_pUnitInfo->SetRequest("", 0, "");
    m_secondStep.clear();
}

// The socket is closed before the error is reported, so whoever reacts to the error does not find
// the broken connection still in place.
void ComPexaClientSessionHttpCtrlWin::SendFailed() {
    Disconnect();
    NotifyError(kNotConnect, "");
    WriteFailed();
}

// Code 0, nothing pending, lies outside the range of each group: the lowest start is 1, and the
// range of kOther is empty.
bool ComPexaClientSessionHttpCtrlWin::SendsAtConnect(int code) const {
    const GroupTraits& traits = TraitsOf(m_group);
    return code >= traits.sendFrom && code <= traits.sendTo;
}

void ComPexaClientSessionHttpCtrlWin::FailPending() {
    if (m_pUnitInfo == nullptr) return;
    const CameraRow* row = RowOf(m_group, m_pUnitInfo->m_requestKind);
    TarqMessage message = row != nullptr ? NewMessage(row->errorCommand, "control.camera", row->name)
                                         : NewMessage(kSetError, "control.5xx", "unknown");
    // Answer returns false before clearing anything when no service object is found. Without this
    // the request would stay pending and the unit busy.
    if (!Answer(message, UnitNode() + "/ch[0]", "control.camera")) ClearPending();
}

int ComPexaClientSessionHttpCtrlWin::OnSendHttp(uintptr_t wParam, intptr_t) {
    if (m_pUnitInfo == nullptr) return 0;
    // A withdrawal ends the connection its request went out on (its late answer would be read as
    // the next one's), also when the record holds the next request by now: that one's own post
    // follows and connects anew.
    if (wParam == ComPexaMessages::kWithdrawal || m_pUnitInfo->m_requestKind == 0) {
        exit();
        ResetReply();
        return 0;
    }
    // The request is not lost by returning: it stays in the unit info and goes out on connecting
    // if its code lies in the group's range.
    if (m_state != kConnected) {
        connect();
        return 0;
    }
    SendPending();
    return 0;
}

// Sends what the unit info holds and leaves it pending, because the reply is read by that code. A
// failed send closes the connection through SendFailed.
bool ComPexaClientSessionHttpCtrlWin::SendPending() {
    if (!m_pSocketWnd || m_pUnitInfo == nullptr || !m_recvRing) return false;
    ClearRequest(m_recvRing[m_deliverIndex]);
    const std::string request = ApiRequest(EscapedUrl(m_pUnitInfo->GetRequest()), true);
    if (m_pSocketWnd->Send(request.data(), static_cast<int>(request.size())) == -1) {
        SendFailed();
        return false;
    }
    return true;
}

int ComPexaClientSessionHttpCtrlWin::OnReserveG711In(uintptr_t, intptr_t lParam) {
    SendReservation(Reservation::kAudio, lParam);
    return 0;
}

// The message's lParam is the serial port counted from 0.
int ComPexaClientSessionHttpCtrlWin::OnReserveSerial(uintptr_t, intptr_t lParam) {
    SendReservation(Reservation::kSerial, lParam);
    return 0;
}

int ComPexaClientSessionHttpCtrlWin::OnReleaseSerial(uintptr_t, intptr_t lParam) {
    SendReservation(Reservation::kRelease, lParam);
    return 0;
}

void ComPexaClientSessionHttpCtrlWin::SendReservation(Reservation kind, intptr_t index) {
    // Without a connection the reservation is not kept: this call just connects, the port's state
    // stays unchanged, and the reservation has to be posted again once connected.
    if (m_state != kConnected) {
        connect();
        return;
    }
    if (!m_pSocketWnd || m_pUnitInfo == nullptr || !m_recvRing) return;
    const bool serial = kind != Reservation::kAudio;
    // Has to come before the index is used, as it selects a port's state and goes into the request
    // text. Audio has no port, so its index is not checked.
    if (serial && (index < 0 || index >= ComPexaUnitInfo::kSerialPorts)) return;
    ClearRequest(m_recvRing[m_deliverIndex]);
    std::string local;
    int localPort = 0;
    // The device is given the local end of this very connection as the source address, which is
    // known once the socket is connected.
    m_pSocketWnd->GetSockName(local, localPort);
    // The device counts ports from 1: index 0 becomes "serial(1)". Reservations adds the same 1
    // when it looks for the port in the reply.
    const std::string port = std::to_string(index + 1);
    std::string target;
    switch (kind) {
        case Reservation::kAudio:
            target = "receive?from=network&from.ip=" + local +
                     "&from.protocol=tcp_passive&from.session_id=*&from.ip_translate=on&to=audio";
            break;
        case Reservation::kSerial:
            target = "receive?from=network&from.ip=" + local +
                     "&from.protocol=tcp_passive&from.ip_translate=on&to=serial(" + port + ")";
            break;
        case Reservation::kRelease:
            target = "stop?to=serial(" + port + ")";
            break;
    }
    const std::string request = ApiRequest(target, true);
    const int serialIndex = static_cast<int>(index);
    if (m_pSocketWnd->Send(request.data(), static_cast<int>(request.size())) == -1) {
        SendFailed();
        // Set after SendFailed, so the port or the audio input ends up free to be requested again.
        if (serial) {
            m_pUnitInfo->SetSerialStatus(serialIndex, ComPexaReservation::kNotReserved);
        } else {
            m_pUnitInfo->m_g711InStatus = ComPexaReservation::kNotReserved;
        }
        return;
    }
    // States move on after a successful send, and have to do so before the reply is read: Apply
    // changes a state only if it is one that waits for an answer.
    switch (kind) {
        case Reservation::kAudio:
            m_pUnitInfo->m_g711InStatus = ComPexaReservation::kRequested;
            break;
        case Reservation::kSerial:
            m_pUnitInfo->SetSerialStatus(serialIndex, ComPexaReservation::kRequested);
            break;
        case Reservation::kRelease:
            // kReleaseInUse has to survive the request, because it leads to kReleased or
            // kReleaseRefused, while kReleaseRequested ends in kNotReserved.
            if (m_pUnitInfo->GetSerialStatus(serialIndex) != ComPexaReservation::kReleaseInUse) {
                m_pUnitInfo->SetSerialStatus(serialIndex, ComPexaReservation::kReleaseRequested);
            }
            break;
    }
}

int ComPexaClientSessionHttpCtrlWin::OnClientSocketConnect(uintptr_t, intptr_t lParam) {
    if (lParam != 0) {
        // The failed socket goes with the state, so that the next request makes a new one.
        Disconnect();
        if (m_pUnitInfo == nullptr) return 0;
        m_httpLog.Error(m_unitId, "ComPexaClientSessionHttpCtrlWin::OnClientSocketConnect Error", "");
        for (int port = 0; port < ComPexaUnitInfo::kSerialPorts; ++port) {
            // Ports in any other state keep it; kConnectFailed replaces just the state of a port
            // that has no reservation.
            if (m_pUnitInfo->GetSerialStatus(port) == ComPexaReservation::kNotReserved)
                m_pUnitInfo->SetSerialStatus(port, ComPexaReservation::kConnectFailed);
        }
        ConnectFailed();
        return 0;
    }
    // A success can arrive after exit has already given the connection up; it must not revive the
    // state.
    if (m_state != kConnecting) return 0;
    m_state = kConnected;
    char line[48];
    std::snprintf(line, sizeof line, "Http Connect(%d)", m_unitId);
    m_httpLog.Debug(m_unitId, line, "");
    const int code = m_pUnitInfo != nullptr ? m_pUnitInfo->m_requestKind.load() : 0;
    if (SendsAtConnect(code)) SendPending();
    return 0;
}

int ComPexaClientSessionHttpCtrlWin::OnClientSocketClose(uintptr_t, intptr_t) {
    m_httpLog.Debug(m_unitId, "ComPexaClientSessionHttpCtrlWin.OnClientSocketClose", "");
    Disconnect();
    if (m_pUnitInfo == nullptr) return 0;
    // A search still pending at the close is answered as failed at once. Requests of other kinds
    // are left pending here.
    if (m_pUnitInfo->m_requestKind == kRecordingSearch) {
        TarqMessage message = NewMessage(kSetError, "control.5xx", "find");
        if (!Answer(message, UnitNode(), "control.5xx")) ClearPending();
    }
    for (int port = 0; port < ComPexaUnitInfo::kSerialPorts; ++port) {
        const int state = m_pUnitInfo->GetSerialStatus(port);
        // These four states outlive the control connection. Others go back to kNotReserved, for
        // example kRequested, whose answer can no longer arrive on the closed connection.
        if (state != ComPexaReservation::kInitial && state != ComPexaReservation::kInUse &&
            state != ComPexaReservation::kReleaseInUse && state != ComPexaReservation::kReleased) {
            m_pUnitInfo->SetSerialStatus(port, ComPexaReservation::kNotReserved);
        }
    }
    return 0;
}

void ComPexaClientSessionHttpCtrlWin::ReadData() {
    if (!m_pRecvBuffer || m_pUnitInfo == nullptr) return;
    // The smallest of the three bounds the read, so a length larger than the buffer cannot lead
    // past its end.
    const int n = std::min({m_recvLength, m_recvSize, kRecvBufferSize});
    if (n <= 0 || !m_reply.Put(m_pRecvBuffer.get(), n, m_backDataSet == 1)) return;
    // A read may hold the end of one reply and the start of the next (requests and reservations
    // share the connection): the bytes behind a complete reply start the next one.
    std::string next;
    do {
        if (!next.empty()) {
            m_reply.Put(reinterpret_cast<const uint8_t*>(next.data()), static_cast<int>(next.size()), false);
            next.clear();
        }
        std::string_view text = m_reply.Text();
        if (m_chunkMode == 0) {
            const int header = ComPexaHttpReply::HeaderLength(text);
            // The header is not complete yet. The flag makes the next read add to the bytes held
            // instead of starting a new reply.
            if (header < 0) {
                m_backDataSet = 1;
                return;
            }
            const int code = m_pUnitInfo->m_requestKind;
            size_t length = 0;
            // Codes 8 and 9 are the two copy requests. Their chunked replies are not collected
            // whole: once the first line behind the header has arrived, the data is passed on
            // piece by piece.
            if ((code == 8 || code == 9) && Contains(text, "chunked")) {
                const size_t lineEnd = text.find("\r\n", static_cast<size_t>(header));
                if (lineEnd == std::string_view::npos || lineEnd >= text.size()) {
                    m_backDataSet = 1;
                    return;
                }
                m_backDataSet = 0;
                m_chunkMode = 1;
            } else {
                const bool complete = ComPexaHttpReply::Settle(
                    ComPexaHttpReply::Check(text, m_reply.Capacity(), &length), m_backDataSet, [this] { ClearPending(); },
                    [this] {
                        // Never held whole: the connection goes, so no rest of it is read as a reply.
                        m_httpLog.Warn(m_unitId, "ComPexaClientSessionHttpCtrlWin::ReadData", "reply too long, refused");
                        exit();
                    });
                if (!complete) return;
                // Copied, and before the text is cut, because the view points into m_reply, which
                // the next round fills again. If a read of 300 bytes holds a reply of 200, the
                // other 100 start the next one.
                next.assign(text.substr(length));
                text = text.substr(0, length);
            }
        }
        if (m_chunkMode == 1) {
            const size_t end = text.find("\r\n\r\n");
            if (end != std::string_view::npos) text.remove_prefix(end + 4);
        }
        if (Contains(text, "HTTP") || m_chunkMode == 1) Dispatch(text);
        // A closed connection ends its replies.
    } while (!next.empty() && m_state == kConnected);
}

void ComPexaClientSessionHttpCtrlWin::Dispatch(std::string_view text) {
    const GroupTraits& traits = TraitsOf(m_group);
    const int code = m_pUnitInfo->m_requestKind;
    // A reply with the group's response header answers a reservation, whatever code is pending:
    // model, camera and pin replies never carry one.
    const bool reservation = traits.responseHeader != nullptr && Contains(text, traits.responseHeader);
    // The model query has no answer message: its result is the model type in the unit info. The
    // local code keeps its old value after the clearing, and DeviceControlReply ignores that code.
    if (m_group == Group::kR7 && code == kModelQuery && !reservation) {
        if (Contains(text, "KQ-R7(E)")) m_pUnitInfo->m_modelType = 1;
        ClearPending();
    }
    // The empty branch is intended: CameraReply does the work inside the condition, and true means
    // that the reply is dealt with.
    if (!reservation && code >= traits.cameraFrom && CameraReply(text, code)) {
    } else if (!reservation && traits.unknownForOthers && code >= traits.cameraFrom) {
        TarqMessage message = NewMessage(kSetError, "control.5xx", "unknown");
        Answer(message, UnitNode() + "/ch[0]", "control.camera");
    } else if (traits.responseHeader != nullptr) {
        // False from Reservations means that the text was neither a reservation reply nor a
        // refused login, so for this group it belongs to the device-control request.
        if (!Reservations(text, reservation) && m_group == Group::kR7) DeviceControlReply(text, code);
    }
    // Also ends the loop in ReadData, so bytes behind the first reply are dropped for such a
    // group.
    if (traits.closeAfterReply) exit();
}

void ComPexaClientSessionHttpCtrlWin::DeviceControlReply(std::string_view text, int code) {
    // A chunked copy body is read and dropped piece by piece: it answers nothing.
    if (code <= kModelQuery || code > kLastDeviceControl || m_chunkMode == 1) return;
    const DeviceControlRow* row = nullptr;
    for (const DeviceControlRow& entry : kDeviceControl) {
        if (entry.code == code) row = &entry;
    }
    if (row == nullptr) {
        TarqMessage message = NewMessage(kSetError, "control.5xx", "unknown");
        Answer(message, UnitNode(), "control.5xx");
        return;
    }
    // "OK." when the status line is "HTTP/1.x 200 OK"; the body as the device sent it.
    const std::string_view statusLine = text.substr(0, text.find("\r\n"));
    // Cuts at the first blank, so "HTTP/1.1 200 OK" leaves "200 OK" whatever the version is.
    const size_t blank = statusLine.find(' ');
    const bool ok = blank != std::string_view::npos && statusLine.substr(blank + 1) == kOk;
    const std::string command = ReplyCommand(ok, row->get ? "GET" : "SET");
    TarqMessage message = NewMessage(command.c_str(), "control.5xx", row->name);
    const int header = ComPexaHttpReply::HeaderLength(text);
    const std::string_view body = header < 0 ? std::string_view() : text.substr(static_cast<size_t>(header));
    message.GetValues().PutValue("/param/value", UtilValue(CleanText(body).c_str()));
    Answer(message, UnitNode(), "control.5xx");
}

// Works on copies of the states and writes them back at the end. Returns true when the reply was
// recognised, even if no state changed, and false when there was no header to check and no failed
// login was found.
bool ComPexaClientSessionHttpCtrlWin::Reservations(std::string_view text, bool checkHeader) {
    const GroupTraits& traits = TraitsOf(m_group);
    int audio = m_pUnitInfo->m_g711InStatus;
    std::array<int, ComPexaUnitInfo::kSerialPorts> serial{};
    for (int port = 0; port < ComPexaUnitInfo::kSerialPorts; ++port) serial[port] = m_pUnitInfo->GetSerialStatus(port);
    if (checkHeader) {
        // The response line runs from the header name to its line end; the status is the next
        // line that is not empty, and counts only as it stands.
        const size_t at = text.find(traits.responseHeader);
        const std::string_view rest = text.substr(at);
        // A missing character gives npos, the largest value, so the minimum is the first line end
        // of either kind.
        const size_t lineEnd = std::min(rest.find('\r'), rest.find('\n'));
        const std::string_view response = rest.substr(0, lineEnd);
        std::string_view after = lineEnd == std::string_view::npos ? std::string_view() : rest.substr(lineEnd);
        while (!after.empty() && (after.front() == '\r' || after.front() == '\n')) after.remove_prefix(1);
        const std::string_view status = after.substr(0, std::min(after.find('\r'), after.find('\n')));
        const bool ok = status == kOk;
        // Any other status leaves the states as they are, but the reply still counts as handled.
        if (!ok && status != "403 Forbidden") return true;
        if (Contains(response, "to=audio")) {
            if (ok) {
                Apply(kAudioOk, audio);
            } else {
                Apply(kForbidden, audio);
            }
        }
        if (traits.serialToo) {
            for (int port = 0; port < ComPexaUnitInfo::kSerialPorts; ++port) {
                if (!Contains(response, "to=serial(" + std::to_string(port + 1) + ")")) continue;
                // Goes on to the next port unless this one changed, since a named port may not be
                // waiting for an answer.
                if (ok ? Apply(kSerialOk, serial[port]) : Apply(kForbidden, serial[port])) break;
            }
        }
    } else {
        // Both texts have to occur, in this order. Such a reply names no port, so the first port
        // in state kRequested takes the blame, together with a requested audio input.
        const size_t required = text.find("401 Authorization Required");
        if (required == std::string_view::npos || !Contains(text.substr(required), "401 Unauthorized")) return false;
        if (audio == ComPexaReservation::kRequested) audio = ComPexaReservation::kUnauthorized;
        if (traits.serialToo) {
            for (int& state : serial) {
                if (state == ComPexaReservation::kRequested) {
                    state = ComPexaReservation::kUnauthorized;
                    break;
                }
            }
        }
    }
    m_pUnitInfo->m_g711InStatus = audio;
    for (int port = 0; port < ComPexaUnitInfo::kSerialPorts; ++port) m_pUnitInfo->SetSerialStatus(port, serial[port]);
    return true;
}

bool ComPexaClientSessionHttpCtrlWin::CameraReply(std::string_view text, int code) {
    const CameraRow* row = RowOf(m_group, code);
    if (row == nullptr) return false;
    const std::string node = UnitNode() + "/ch[0]";
    // Read before Answer or SetRequest replaces it; comparing it with m_secondStep tells which
    // step the reply belongs to.
    const std::string request = m_pUnitInfo->GetRequest();
    // The reply to a second step always ends in the row's final branch.
    const bool secondStepReply = !m_secondStep.empty() && m_secondStep == request;
    if (row->stepText != nullptr && !secondStepReply && AllOk(text, row->step)) {
        char step[256];
        std::snprintf(step, sizeof step, row->stepText, m_pUnitInfo->m_cameraParam1.load(),
                      m_pUnitInfo->m_cameraParam2.load());
        // The old connection goes before the new request is stored. OnSendHttp then finds none,
        // connects anew, and the camera code is sent from OnClientSocketConnect.
        exit();
        m_secondStep = step;
        // The code stays the same, so the reply to the second step finds the same row again.
        m_pUnitInfo->SetRequest(m_secondStep, code, m_pUnitInfo->GetReplyName());
        PostThreadMessage(ComPexaMessages::Get().sendHttp, 0, 0);
        return true;
    }
    if (row->query.key != nullptr) {
        Query query = row->query;
        if (code == 17 && m_nodeName.find(kTiltOffsetModel) != std::string::npos) query = kTiltOffsetQuery;
        std::string value = ComPexaHttpReply::GetParamValue(text, query.key, "&");
        if (query.noDots) value = WithoutDots(value);
        TarqMessage message = NewMessage(row->okCommand, "control.camera", row->name);
        UtilValues values = message.GetValues();
        // A text query without offset passes on the device's own digits; with an offset the number
        // is calculated first and then written as text.
        const bool converted = !query.asText || query.offset != 0;
        // The limit keeps the product with the scale, at most 100 here, well inside 64 bits
        // whatever the device sends.
        int64_t number = std::clamp<int64_t>(ComPexaHttpReply::NumberOf(value), -1000000000, 1000000000);
        // Example for the zoom of kW58Table: "x4.00" is read as 400, and 10000 + 400 * -100 / 8 =
        // 5000.
        number = query.offset + number * query.scale / query.divisor;
        if (query.asText) {
            values.PutValue(query.param, UtilValue(converted ? std::to_string(number).c_str() : CleanText(value).c_str()));
        } else {
            values.PutValue(query.param, UtilValue(static_cast<long>(number)));
        }
        Answer(message, node, "control.camera");
        return true;
    }
    // Three ways to succeed: the row's keys are "200 OK" together, the alternative key is, or the
    // first key has the extra status, as "202 Accepted" for the automatic focus.
    const bool ok = AllOk(text, row->final) || (row->alternative != nullptr && Ok(text, row->alternative)) ||
                    (row->alsoAccepted != nullptr && Ok(text, row->final[0], row->alsoAccepted));
    TarqMessage message = NewMessage(ok ? row->okCommand : row->errorCommand, "control.camera", row->name);
    Answer(message, node, "control.camera");
    return true;
}

bool ComPexaClientSessionHttpCtrlWin::Answer(TarqMessage& message, const std::string& node, const char* interfaceName) {
    int id = -1;
    TarqServiceObject object = TarqServiceObjectManager().GetServiceObject(node.c_str(), interfaceName, &id);
    // Nothing has been cleared at this point, so callers that must free the unit do it themselves
    // on false.
    if (object.IsNull()) return false;
    message.SetType(TarqMessage::TYPE_DEVICE);
    // The unit is free before anyone hears the answer: a request sent on hearing it is not
    // refused as busy, nor cleared with this one.
    ClearPending();
    object.Message(message, 0);
    return true;
}
