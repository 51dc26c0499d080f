/*
 * Carries camera commands over one serial port's socket and turns the replies into messages. The
 * unit info holds one pending command kind per port: OnSendSerial writes its bytes, and OnData
 * looks the same kind up again to interpret the reply, then sets it to 0. Pan and preset moves
 * need several writes under one kind, with m_tiltStep and m_zoomStep marking the axes still to
 * send. The port's reservation status gates connecting, sending and releasing, while m_state
 * follows the socket, so the two have to be changed together.
 */
#include "programs/com-r7/ComPexaClientSessionSerialCtrlWin.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "framework/base/BaseLock.h"
#include "framework/server/TarqServiceObjectManager.h"
#include "framework/values/TarqMessage.h"
#include "framework/values/UtilValues.h"
#include "platform/WinsockError.h"
#include "programs/com/ComPexaMessages.h"
#include "programs/com/ComPexaNodeName.h"
#include "programs/com/ComPexaUnitInfo.h"

namespace {

using Kind = ComPexaSerialCamera::Kind;
using Value = ComPexaSerialCamera::Value;
using Reply = ComPexaSerialCamera::Reply;

constexpr int kLockCode = 0;
constexpr const char* kInterface = "control.camera";
constexpr const char* kFirstProgram = "tarq.com.kq-r7";

void Put(UtilValues& values, const char* path, const char* text) { values.PutValue(path, UtilValue(text)); }

}  // namespace

ComPexaClientSessionSerialCtrlWin::ComPexaClientSessionSerialCtrlWin() = default;

ComPexaClientSessionSerialCtrlWin::~ComPexaClientSessionSerialCtrlWin() { exit(); }

void ComPexaClientSessionSerialCtrlWin::Init(const std::string& address, int port, int unitId, int serialPort,
                                             const std::string& serviceName, ComPexaUnitInfo* unitInfo) {
    m_recvSize = kRecvSize;
    const std::string node = ChannelNodeName(serviceName, unitId, serialPort);
    TarqServiceObjectManager manager;
    int id = -1;
    // Without a camera object on this node the tree is not consulted and the camera keeps its
    // default type 0.
    if (!manager.GetServiceObject(node.c_str(), kInterface, &id).IsNull()) {
        UtilValues tree = manager.GetServiceObjectCommon().GetActivePropertyInstance(serviceName.c_str());
        if (!tree.IsNull() && tree.Lock(kLockCode)) {
            const int unit = FindChildById(tree, tree.GetId("/unitList"), unitId);
            // A missing unit or port gives -1, which is carried through so that no path is looked
            // up below a node that does not exist. The type text is turned into a number before
            // the tree is unlocked.
            const int entry = unit == -1 ? -1 : FindChildById(tree, tree.GetId(unit, "serialChList"), serialPort);
            bool ok = false;
            const char* type = entry == -1 ? nullptr : tree.GetStringPtr(tree.GetId(entry, "type"), &ok);
            if (type != nullptr) m_camera = ComPexaSerialCamera(ComPexaSerialCamera::TypeOf(type));
            tree.Unlock(kLockCode);
        }
    }
    // This matches the program name anywhere in the service name. Other programs get no presets,
    // so preset commands fail at their lookup.
    if (serviceName.find(kFirstProgram) != std::string::npos) ReadPresets(node);
    ComPexaClientSessionWin::Init(unitInfo, address, port, unitId, serialPort, serviceName);
}

// Fills four maps under the same preset id, each with its own lock and never two held at once. A
// reader on another thread may therefore meet a half-loaded preset, which GetPreset reports as
// missing. The maps are emptied first because emplace keeps an existing entry, so old values would
// survive a second read.
void ComPexaClientSessionSerialCtrlWin::ReadPresets(const std::string& node) {
    {
        BaseLock lock(m_nameLock);
        if (lock.Lock(kLockCode)) m_presetName.clear();
    }
    for (PresetMap* map : {&m_presetPan, &m_presetTilt, &m_presetZoom}) {
        BaseLock lock(map->lock);
        if (lock.Lock(kLockCode)) map->values.clear();
    }
    const ComPexaCameraPresets read = ComPexaCameraPresets::Read(node);
    if (read.videoChannel != -1) m_videoChannel = read.videoChannel;
    for (const auto& [id, preset] : read.presets) {
        {
            BaseLock lock(m_nameLock);
            if (lock.Lock(kLockCode)) m_presetName.emplace(id, preset.name);
        }
        const std::pair<PresetMap*, int> values[] = {
            {&m_presetPan, preset.pan}, {&m_presetTilt, preset.tilt}, {&m_presetZoom, preset.zoom}};
        for (const auto& [map, value] : values) {
            BaseLock lock(map->lock);
            if (lock.Lock(kLockCode)) map->values.emplace(id, value);
        }
    }
}

// On a missing id or a failed lock, value keeps what the caller put in it.
bool ComPexaClientSessionSerialCtrlWin::Lookup(PresetMap& map, int id, int& value) {
    BaseLock lock(map.lock);
    if (!lock.Lock(kLockCode)) return false;
    const auto found = map.values.find(id);
    if (found == map.values.end()) return false;
    value = found->second;
    return true;
}

// A false result can leave the name and some of the numbers already written, so the outputs count
// only when it returns true.
bool ComPexaClientSessionSerialCtrlWin::GetPreset(int id, std::string& name, int& pan, int& tilt, int& zoom) {
    {
        BaseLock lock(m_nameLock);
        if (!lock.Lock(kLockCode)) return false;
        const auto found = m_presetName.find(id);
        if (found == m_presetName.end()) return false;
        name = found->second;
    }
    return Lookup(m_presetPan, id, pan) && Lookup(m_presetTilt, id, tilt) && Lookup(m_presetZoom, id, zoom);
}

void ComPexaClientSessionSerialCtrlWin::MessageMap() {
    ComPexaClientSessionWin::MessageMap();
    const ComPexaMessages& ids = ComPexaMessages::Get();
    BindKindMessage(ids.connectSerial, &ComPexaClientSessionSerialCtrlWin::OnConnectSerial);
    BindKindMessage(ids.disconnectSerial, &ComPexaClientSessionSerialCtrlWin::OnDisconnectSerial);
    BindKindMessage(ids.sendSerial, &ComPexaClientSessionSerialCtrlWin::OnSendSerial);
}

int ComPexaClientSessionSerialCtrlWin::ExitInstance() {
    exit();
    return ComPexaClientSessionWin::ExitInstance();
}

// A result of 0 means the request was taken, not that the tunnel is up; that outcome arrives in
// OnClientSocketConnect.
int ComPexaClientSessionSerialCtrlWin::OnConnectSerial(uintptr_t, intptr_t) {
    if (m_pUnitInfo == nullptr || m_pUnitInfo->GetSerialStatus(m_channel) != ComPexaReservation::kReserved)
        return -1;
    connect();
    return 0;
}

void ComPexaClientSessionSerialCtrlWin::connect() {
    const ComPexaMessages& ids = ComPexaMessages::Get();
    // If the connection cannot be started, both the state and the reservation stay as they were.
    // The caller must have checked m_pUnitInfo.
    if (m_state != kIdle || Connect(ids.connect, ids.recv, ids.close) != 1) return;
    m_state = kConnecting;
    m_pUnitInfo->SetSerialStatus(m_channel, ComPexaReservation::kConnecting);
}

// A nonzero lParam means the connect failed. Success counts only while a connect is under way, so
// a late notice cannot put an idle port in use.
int ComPexaClientSessionSerialCtrlWin::OnClientSocketConnect(uintptr_t, intptr_t lParam) {
    if (m_pUnitInfo == nullptr) return 0;
    if (lParam != 0) {
        m_pSocketWnd.reset();  // the failed socket goes; a new connect makes a new one
        m_state = kIdle;
        Lost();
    } else if (m_state == kConnecting) {
        m_state = kConnected;
        m_pUnitInfo->SetSerialStatus(m_channel, ComPexaReservation::kInUse);
    }
    return 0;
}

int ComPexaClientSessionSerialCtrlWin::OnDisconnectSerial(uintptr_t, intptr_t) {
    if (m_pUnitInfo == nullptr ||
        m_pUnitInfo->GetSerialStatus(m_channel) != ComPexaReservation::kReleaseInUse)
        return -1;
    Disconnect();
    m_pUnitInfo->SetSerialStatus(m_channel, ComPexaReservation::kReleased);
    return 0;
}

int ComPexaClientSessionSerialCtrlWin::OnClientSocketClose(uintptr_t, intptr_t) {
    Disconnect();
    if (m_pUnitInfo == nullptr) return 0;
    // A close while in use is a lost tunnel and is marked as a failure. In any other status the
    // port is simply given back and its pending kind dropped.
    if (m_pUnitInfo->GetSerialStatus(m_channel) == ComPexaReservation::kInUse) {
        m_pUnitInfo->SetSerialStatus(m_channel,
                                     ComPexaReservation::kConnectFailed);  // the pending kind stays
    } else {
        m_pUnitInfo->SetSerialStatus(m_channel, ComPexaReservation::kReleased);
        m_pUnitInfo->SetSerialCommand(m_channel, 0);
    }
    return 0;
}

// Only a port in use is torn down here. Since the status then leaves kInUse, the later calls from
// ExitInstance and the destructor do nothing.
void ComPexaClientSessionSerialCtrlWin::exit() {
    if (m_pUnitInfo == nullptr || m_state == kIdle ||
        m_pUnitInfo->GetSerialStatus(m_channel) != ComPexaReservation::kInUse)
        return;
    Disconnect();
    m_pUnitInfo->SetSerialStatus(m_channel, ComPexaReservation::kReleased);
    m_pUnitInfo->SetSerialCommand(m_channel, 0);
}

void ComPexaClientSessionSerialCtrlWin::Lost() {
    m_pUnitInfo->SetSerialStatus(m_channel, ComPexaReservation::kConnectFailed);
    m_pUnitInfo->SetSerialCommand(m_channel, 0);
}

bool ComPexaClientSessionSerialCtrlWin::Write(const std::vector<uint8_t>& bytes) {
    if (!m_pSocketWnd) return false;
    const int size = static_cast<int>(bytes.size());
    if (m_pSocketWnd->Send(bytes.data(), size) >= size) return true;
    // The order matters: exit() acts only while the status is kInUse and leaves it kReleased, then
    // Lost() replaces that with kConnectFailed. The other way round, exit() would return early and
    // the dead socket would stay. Other send errors keep the tunnel open.
    if (platform::WSAGetLastError() == platform::WSAENOTCONN) {
        exit();
        Lost();
    }
    return false;
}

void ComPexaClientSessionSerialCtrlWin::SetChannelPosition(const std::string& text) {
    // The default of -1 means that no video channel shows this camera, so there is no name to set.
    if (m_videoChannel >= 0 && m_videoChannel < ComPexaUnitInfo::kVideoChannels) {
        m_pUnitInfo->SetPosition(m_videoChannel, text);
    }
}

// The kind must already be set in the unit info; the message brings only its values. An unknown
// kind is refused before anything is written.
int ComPexaClientSessionSerialCtrlWin::OnSendSerial(uintptr_t wParam, intptr_t lParam) {
    if (m_pUnitInfo == nullptr || !m_pSocketWnd ||
        m_pUnitInfo->GetSerialStatus(m_channel) != ComPexaReservation::kInUse)
        return -1;
    const int kind = m_pUnitInfo->GetSerialCommand(m_channel);
    const Kind* entry = ComPexaSerialCamera::KindOf(kind);
    if (entry == nullptr) return -1;
    const int v = static_cast<int>(wParam);
    std::vector<uint8_t> bytes;
    if (entry->value == Value::kPreset) {
        int pan = 0;
        int tilt = 0;
        int zoom = 0;
        // All three axes must be known before the first byte goes out, so an incomplete preset
        // never moves the camera part of the way.
        if (!Lookup(m_presetPan, v, pan) || !Lookup(m_presetTilt, v, tilt) || !Lookup(m_presetZoom, v, zoom)) return -1;
        // Only the pan goes out now. With pan 100, tilt 20 and zoom 3000, this call sends 100, the
        // first accepted reply triggers tilt 20, the second triggers zoom 3000, and the third
        // completes the command.
        m_tilt = tilt;
        m_zoom = zoom;
        m_tiltStep = m_zoomStep = 1;
        BaseLock lock(m_nameLock);
        if (lock.Lock(kLockCode)) {
            const auto found = m_presetName.find(v);
            if (found != m_presetName.end()) m_positionName = found->second;
        }
        bytes = m_camera.Command(kind, pan);
    } else {
        // For a pan, lParam carries the tilt, which waits for the camera to accept the pan.
        if (entry->value == Value::kPan) {
            m_tilt = static_cast<int>(lParam);
            m_tiltStep = 1;
        } else if (entry->value == Value::kZoom) {
            // Kept aside until the reply: OnData copies it to m_lastZoom only if the camera
            // accepts it.
            m_zoom = v;
        }
        bytes = m_camera.Command(kind, v);
    }
    // The name goes before the command is written, so it does not outlast the move away from that
    // position, and it stays cleared even if the write fails.
    if (entry->clears) SetChannelPosition("");
    return Write(bytes) ? 0 : -1;
}

void ComPexaClientSessionSerialCtrlWin::SendTiltStep(int tilt) {
    if (m_pSocketWnd) Write(m_camera.TiltStep(tilt));
}

void ComPexaClientSessionSerialCtrlWin::SendZoomStep(int zoom) {
    if (m_pSocketWnd) Write(m_camera.ZoomStep(zoom));
}

// Replaces the base class's framing: there is no start code here, and whatever one read brings is
// taken as one whole reply.
void ComPexaClientSessionSerialCtrlWin::ReadData() {
    if (!m_pRecvBuffer || !m_recvRing) return;
    // The smallest of the three bounds protects the copy from the receive buffer.
    const int n = std::min({m_recvLength, m_recvSize, kRecvBufferSize});
    if (n <= 0) return;
    ComPexaRequestEntry& entry = m_recvRing[m_recvIndex];
    if (!entry.Allocate(n)) return;
    std::memcpy(entry.Data(), m_pRecvBuffer.get(), static_cast<size_t>(n));
    entry.nSize = n;
    entry.nRecv += n;
    OnData();
    // OnData reads the reply in place, so the buffer may go only afterwards. This also covers a
    // multi-step command, where OnData returns early and the same entry serves the next reply.
    entry.buffer.Release();
}

void ComPexaClientSessionSerialCtrlWin::OnData() {
    if (!m_recvRing || m_pUnitInfo == nullptr) return;
    ComPexaRequestEntry& entry = m_recvRing[m_recvIndex];
    if (entry.nRecv <= 0) return;
    // Ends the use of this entry and moves to the next one. The early returns between the steps of
    // a move skip it on purpose.
    auto done = [&] {
        ClearRequest(entry);
        entry.nSize = entry.nRecv = 0;
        m_recvIndex = NextRequestIndex(m_recvIndex);
    };
    int id = -1;
    TarqServiceObject object = TarqServiceObjectManager().GetServiceObject(ChannelNode().c_str(), kInterface, &id);
    if (object.IsNull()) return done();
    const uint8_t* reply = entry.Data();
    // A reply without data gets length 0, which counts as refused and keeps reply[0] from being
    // read.
    const int length = reply != nullptr ? entry.nSize : 0;
    const bool accepted = length >= 1 && reply[0] == ComPexaSerialCamera::kAccepted;
    const int kind = m_pUnitInfo->GetSerialCommand(m_channel);
    const Kind* command = ComPexaSerialCamera::KindOf(kind);
    TarqMessage message(0, 0, kHandleReference);
    UtilValues values = message.GetValues();
    if (command == nullptr) {
        Put(values, "/interface", kInterface);
        Put(values, "/command", "ERROR.SET");
        Put(values, "/param/name", "unknown");
    } else if (command->reply == Reply::kGet) {
        // A refused inquiry is a failure, not a position of 0.
        Put(values, "/command", accepted ? "OK.GET" : "ERROR.GET");
        Put(values, "/interface", kInterface);
        Put(values, "/param/name", command->name);
        if (accepted) {
            // The decoder also receives the last zoom the camera accepted, which is 5000 until
            // there has been one.
            values.PutValue(command->valuePath,
                            UtilValue(static_cast<long>(m_camera.InquiryValue(kind, reply, length, m_lastZoom))));
        }
        // The camera gets an acknowledging byte after an inquiry reply, whether it answered or
        // refused.
        Write({ComPexaSerialCamera::kAccepted});
    } else {
        const bool steps = command->value == Value::kPan || command->value == Value::kPreset;
        if (steps && accepted) {
            // The next reply belongs to the same command.
            if (m_tiltStep != 0) {
                // The flag is cleared before sending, so the next accepted reply moves on instead
                // of repeating the tilt. Returning here sends no message and leaves the pending
                // kind set, which is how the next reply finds this command again.
                m_tiltStep = 0;
                return SendTiltStep(m_tilt);
            }
            if (command->value == Value::kPreset && m_zoomStep != 0) {
                m_zoomStep = 0;
                return SendZoomStep(m_zoom);
            }
        } else if (steps) {
            // A refusal cancels the axes not yet sent, and the whole move is reported as one error
            // below.
            m_tiltStep = m_zoomStep = 0;
        }
        if (accepted && command->value == Value::kZoom) m_lastZoom = m_zoom;
        // The name appears only once the last axis is accepted, because the earlier replies
        // returned above.
        if (accepted && command->value == Value::kPreset) SetChannelPosition(m_positionName);
        if (command->reply == Reply::kSet) {
            Put(values, "/command", accepted ? "OK.SET" : "ERROR.SET");
            Put(values, "/interface", kInterface);
        } else {
            // Execute replies carry no interface entry, unlike the set replies.
            Put(values, "/command", accepted ? "OK.EXECUTE" : "ERROR.EXECUTE");
        }
        Put(values, "/param/name", command->name);
    }
    message.SetType(TarqMessage::TYPE_DEVICE);
    object.Message(message, 0);
    // The finished command must not be matched with a later reply.
    m_pUnitInfo->SetSerialCommand(m_channel, 0);
    done();
}
