/*
 * Carries camera requests to a device over serial or HTTP and brings the answers back later. Recv
 * has the request encoded and posted; once it is out, the caller gets no reply at once, its name
 * is kept as pending, and a watch thread times it. The device's answer comes through Message,
 * which ends the watch and passes it to the bound sessions. A post that returns 1 is stored and
 * repeated by the retry thread, while a third thread steps a serial port through its reservation
 * states. The object's lock guards this state, and sessions are sent to after its release.
 */
#include "programs/com/ComPexaServiceObjectCameraCtrl.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "framework/base/BaseLock.h"
#include "framework/server/TarqReplyCommand.h"
#include "platform/Clock.h"
#include "programs/com/ComPexaCameraPresets.h"
#include "programs/com/ComPexaClientWndWin.h"
#include "programs/com/ComPexaNodeName.h"
#include "programs/com/ComPexaReservation.h"
#include "programs/com/ComPexaTuning.h"

namespace {

using CameraFamily = ComPexaCameraCommand::Family;
using Route = ComPexaCameraCommand::Route;
using Position = ComPexaCameraCommand::Position;

constexpr const char* kClass = "ComPexaServiceObjectCameraCtrl";
constexpr int kBelowNormal = -1;
constexpr int kMapCode = 0;
constexpr int kNoticeLevel = kLogWarn;
constexpr int kLivePoint = 1;

// The watch's time-out rule: 0 stays 0, below 5000 is 5000, at most 30000 (a negative value
// counts as above), and an "MU-7403" camera answers within 100 ms.
constexpr uint32_t kShortestTimeout = 5000;
constexpr uint32_t kLongestTimeout = 30000;
constexpr uint32_t kQuickTimeout = 100;
constexpr const char* kQuickCamera = "MU-7403";

// The HTTP families name their zoom answer so.
constexpr const char* kZoomAnswer = "direction.zoom";
constexpr const char* kZoomQuery = "lens.zoom";

void Put(UtilValues& values, const char* path, const std::string& text) { values.PutValue(path, UtilValue(text.c_str())); }

int Long(const UtilValues& active, int id, int fallback) {
    bool ok = true;
    const int value = active.GetLong(id, &ok);
    // An id below 0 means that the node is absent, which gives the fallback whatever GetLong
    // reported.
    return ok && id >= 0 ? value : fallback;
}

}  // namespace

ComPexaServiceObjectCameraCtrl::ComPexaServiceObjectCameraCtrl(int nodeId, bool pinsOnly)
    : TarqServiceObjectImp(kClass, nodeId), m_pinsOnly(pinsOnly) {
    const uint32_t now = platform::TickCount();
    m_reserveErrorNotice.Hold(now);
    m_unauthorizedNotice.Hold(now);
}

ComPexaServiceObjectCameraCtrl::~ComPexaServiceObjectCameraCtrl() { EndThreads(); }

// All these threads call back into this object, so they have to be ended before its members are
// destroyed.
void ComPexaServiceObjectCameraCtrl::EndThreads() {
    m_retryThread.Exit();
    m_serialThread.Exit();
    EndThread();
}

TarqServiceObject* ComPexaServiceObjectCameraCtrl::NewInstance(int nodeId) {
    return new (std::nothrow) ComPexaServiceObjectCameraCtrl(nodeId);
}

// True for the two families whose presets are loaded, whose confirmed position becomes the
// channel's text and which, besides the serial one, have stored commands retried.
bool ComPexaServiceObjectCameraCtrl::Ptz() const {
    return m_family == CameraFamily::kDecimal || m_family == CameraFamily::kScaled;
}

void ComPexaServiceObjectCameraCtrl::SetUp() {
    // Commands stored under an earlier set-up must not be posted to the unit or channel read now.
    m_deferredPanGet = m_deferredTiltGet = m_deferredZoomGet = m_deferredLens = m_deferredTrigger = Deferred{};
    m_family = m_pinsOnly ? CameraFamily::kOutputPin : ComPexaCameraCommand::FamilyOf(m_serviceName);
    ReadActiveNode();
    m_thread.SetOwner(this, kClass);
    m_thread.SetPriority(kBelowNormal);
    // An object for output pins alone needs no presets, serial port or retries; only the watch
    // thread above is prepared, and Pending starts it.
    if (m_pinsOnly) return;
    const ComPexaCameraPresets read =
        ComPexaCameraPresets::Read(ChannelNodeName(m_serviceName, m_unitId, m_channelId));
    m_videoChannel = read.videoChannel;
    m_presets.clear();
    if (Ptz()) m_presets = read.presets;
    // The threads start once the set-up is read: their calls see it whole.
    for (BaseThread* thread : {&m_serialThread, &m_retryThread}) {
        thread->SetOwner(this, kClass);
        thread->SetPriority(kBelowNormal);
    }
    // The numbers 1 and 2 are the kinds by which ThreadCall picks Supervise and Retry; 0 is the
    // watch, which runs only while a command is pending.
    if (m_family == CameraFamily::kSerial) m_serialThread.Start(1, true, kSerialMs, kSerialMs);
    m_retryThread.Start(2, true, kRetryMs, kRetryMs);
    m_noticeIntervalMs = TarqNoticeThrottle::ErrorNotifyIntervalMs();
}

void ComPexaServiceObjectCameraCtrl::ReadNode(UtilValues& active) {
    ReadUnitAndChannel(active);
    m_cameraType = m_pinsOnly ? "" : active.GetText(active.GetId(m_nodeId, "type"));
    // The time-out belongs to the unit, two levels above the channel node, while the camera type
    // is read from the channel node itself.
    const int unit = active.GetParentId(active.GetParentId(m_nodeId));
    const auto timeout = static_cast<uint32_t>(active.GetLong(active.GetId(unit, "timeout"), nullptr));
    // For example 3000 becomes 5000 and 45000 becomes 30000; -1 turns into 4294967295 through the
    // unsigned cast and so also ends at 30000.
    m_replyTimeout = timeout == 0 ? 0 : timeout < kShortestTimeout ? kShortestTimeout : std::min(timeout, kLongestTimeout);
    // A time-out of 0 stays 0 for this camera too, so its watch ends without an error message.
    if (m_replyTimeout != 0 && m_cameraType == kQuickCamera) m_replyTimeout = kQuickTimeout;
    m_serialContConnect = active.GetBool("/comServiceInfo/serialContConnect");
    m_triggerSpeed = Long(active, active.GetId("/comServiceInfo/defaultTrggerSpeed"), 7);
    m_triggerSpeedP = Long(active, active.GetId("/comServiceInfo/defaultTrggerSpeedP"), 7);
    m_triggerSpeedT = Long(active, active.GetId("/comServiceInfo/defaultTrggerSpeedT"), 7);
    m_triggerSpeedZ = Long(active, active.GetId("/comServiceInfo/defaultTrggerSpeedZ"), 7);
}

// Returns 0 without an owner or the lock, RET_OK with the reply written into the message, or
// RET_NO_REPLY when the outcome reaches the sessions later through Message or Watch.
int ComPexaServiceObjectCameraCtrl::Recv(TarqMessage& message, int) {
    const std::shared_ptr<ComPexaClientWndWin> owner = ComPexaClientWndWin::Current();
    if (!owner) return 0;
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, "Recv")) return 0;
    const UtilValues request = message.GetValues();
    const std::string command = request.GetText("/command");
    if (command == "START" || command == "STOP") m_log.Debug(request.GetLong("/header/session"), kClass, command.c_str());
    UtilValues reply(0, 0, kHandleNewValue);
    Put(reply, "/interface", kInterface);
    int answer = TarqMessage::RET_OK;
    if (command == "START") {
        Put(reply, "/command", "OK.START");
        const int state = owner->GetSerialStatus(m_unitId, m_channelId);
        // Not reserved is the state from which Supervise asks for the port, so a START after a
        // release (15) sets 2 and the next tick reserves again. A port in use is left alone, as is
        // one still in its initial state.
        if (m_family == CameraFamily::kSerial && state != ComPexaReservation::kInitial &&
            state != ComPexaReservation::kInUse)
            owner->SetSerialStatus(m_unitId, m_channelId, ComPexaReservation::kNotReserved);
    } else if (command == "STOP") {
        Put(reply, "/command", "OK.STOP");
    } else if (command == "GET" || command == "SET" || command == "EXECUTE") {
        answer = Camera(*owner, request, reply);
    }
    // A command that matched no branch also comes here, with a reply that holds "/interface" and
    // no "/command".
    if (answer == TarqMessage::RET_OK) SetReply(message, reply, command);
    return answer;
}

// Runs under the lock taken by Recv. The result is RET_OK only for a refusal, whose reply is
// complete at once; a command that was sent or stored gives RET_NO_REPLY.
int ComPexaServiceObjectCameraCtrl::Camera(ComPexaClientWndWin& owner, const UtilValues& request, UtilValues& reply) {
    ComPexaCameraCommand::Request asked{request.GetText("/command"), {}};
    for (const char* const* name = ComPexaCameraCommand::kParamNames; *name; ++name) {
        const std::string path = std::string("/param/") + *name;
        // The id test keeps a parameter that is present but empty apart from one that is absent,
        // which is left out of the map.
        if (request.GetId(path.c_str()) >= 0) asked.params[*name] = request.GetText(path.c_str());
    }
    ComPexaCameraCommand::Context context;
    context.serviceName = m_serviceName;
    context.family = m_family;
    context.triggerSpeed = m_triggerSpeed;
    context.triggerSpeedP = m_triggerSpeedP;
    context.triggerSpeedT = m_triggerSpeedT;
    context.triggerSpeedZ = m_triggerSpeedZ;
    context.easyAf = ComPexaTuning::kEasyAf.Read() == 1;
    // Looks a preset up in this object's own table; an unknown id gives no value and leaves the
    // decision to the encoder.
    context.preset = [this](int id) -> std::optional<ComPexaCameraCommand::Preset> {
        const auto found = m_presets.find(id);
        if (found == m_presets.end()) return std::nullopt;
        return found->second;
    };
    const ComPexaCameraCommand out = ComPexaCameraCommand::Encode(context, asked);
    const bool execute = asked.command == "EXECUTE";
    // Names the refused request in the reply: an EXECUTE by its "/param/command", a GET or SET by
    // the encoded name.
    auto refuse = [&] {
        Put(reply, "/command", ErrorCommand(asked.command));
        if (execute) {
            Put(reply, "/param/command", request.GetText("/param/command"));
        } else {
            Put(reply, "/param/name", out.name);
        }
        return TarqMessage::RET_OK;
    };
    if (out.route == Route::kRefused) return refuse();
    // While an HTTP trigger waits, only a stop may take the place of a waiting movement.
    if (execute && out.route == Route::kHttp && m_deferredTrigger.code != 0) {
        // A second stop is refused while one already waits, so the stored stop stays as it is.
        if (!ComPexaCameraCommand::IsHttpStop(out.code) || ComPexaCameraCommand::IsHttpStop(m_deferredTrigger.code))
            return refuse();
        // The stop is not posted here: it replaces the waiting movement, which is then never sent,
        // and goes out on a tick of the retry thread.
        m_deferredTrigger = {out.code, out.kept, out.text};
        return TarqMessage::RET_NO_REPLY;
    }
    if (out.position == Position::kClearBefore) owner.SetChannelText(m_unitId, m_videoChannel, "");
    // The result steers the rest: 0 means sent, 1 means try again later, and anything else is
    // refused.
    const int posted = Post(owner, out.code, out.text, out.value1, out.value2);
    // The old position text is cleared whatever the post returned, so even a refused command can
    // leave the channel without one.
    if (out.position == Position::kClearAfter) owner.SetChannelText(m_unitId, m_videoChannel, "");
    if (posted == 0) {
        // Kept until the device confirms the move; Message then makes it the channel's text.
        if (out.presetText) m_presetText = *out.presetText;
        Pending(out.command, out.name);
        return TarqMessage::RET_NO_REPLY;
    }
    if (posted == 1 && Defer(out)) return TarqMessage::RET_NO_REPLY;
    return refuse();
}

// The two ways use different arguments: serial takes the code and both values and ignores the
// text, HTTP takes all of them.
int ComPexaServiceObjectCameraCtrl::Post(ComPexaClientWndWin& owner, int code, const std::string& text, int value1,
                                         int value2) {
    if (m_family == CameraFamily::kSerial) {
        return owner.SendSerial(m_unitId, m_channelId, code, static_cast<uintptr_t>(static_cast<intptr_t>(value1)),
                                value2);
    }
    return owner.SendHttpCamera(m_unitId, 0, text, code, value1, value2, m_serviceName);
}

// Stores a command for Retry, with one record for each kind. A newer command of the same kind
// overwrites the older, so of two pan queries that wait only the later is posted.
bool ComPexaServiceObjectCameraCtrl::Defer(const ComPexaCameraCommand& command) {
    Deferred* record = nullptr;
    if (command.command == "GET") {
        record = command.name == "direction.pan" ? &m_deferredPanGet
                 : command.name == "direction.tilt" ? &m_deferredTiltGet
                                                    : &m_deferredZoomGet;
    } else if (command.command == "SET" && command.name == "lens") {
        record = &m_deferredLens;
    } else if (command.command == "EXECUTE") {
        record = &m_deferredTrigger;
    }
    // Other commands have no record, and the caller refuses them instead of waiting.
    if (record == nullptr) return false;
    *record = {command.code, command.kept, command.text};
    return true;
}

// There is one pending command for the object: a newer one takes over the name and starts the
// count of ticks again.
void ComPexaServiceObjectCameraCtrl::Pending(const std::string& command, const std::string& name) {
    m_pendingCommand = command;
    m_pendingName = name;
    m_watchTicks = 0;
    m_watching = true;
    m_thread.Start(0, true, kWatchMs, kWatchMs);
}

int ComPexaServiceObjectCameraCtrl::Message(TarqMessage& message, int) {
    std::vector<TarqServerSession> sessions;
    {
        BaseLock lock(m_mutex);
        if (!TakeLock(lock, "Message")) return 0;
        if (message.GetType() != TarqMessage::TYPE_DEVICE) return 1;
        const UtilValues values = message.GetValues();
        const std::string name = values.GetText("/param/name");
        // An empty pending name must match nothing, or a message without a name would count as the
        // answer. The second test accepts the other name under which a zoom query is answered.
        const bool answers =
            !m_pendingName.empty() && (name == m_pendingName || (name == kZoomAnswer && m_pendingName == kZoomQuery));
        if (answers) {
            // The text is written only on the device's "OK.SET", so a move that failed does not
            // show the preset as reached.
            if (Ptz() && std::string(values.GetText("/command")) == "OK.SET" && name == "position") {
                if (const auto owner = ComPexaClientWndWin::Current())
                    owner->SetChannelText(m_unitId, m_videoChannel, m_presetText);
            }
            m_thread.Suspend();
            m_watching = false;
            m_watchTicks = 0;
            m_pendingCommand.clear();
            m_pendingName.clear();
        }
        // Taken for every device message, whether or not it answers the pending command, so
        // unasked reports reach the sessions too. The list is copied under the lock and used after
        // it, so that sending does not hold up Recv or the threads.
        sessions = BoundSessions();
    }
    SendTo(sessions, message);
    return 1;
}

// Runs for all three threads, told apart by the kind. Only Watch fills the session list, so for
// the other kinds the send at the end has no receiver.
bool ComPexaServiceObjectCameraCtrl::ThreadCall(int kind) {
    const std::shared_ptr<ComPexaClientWndWin> owner = ComPexaClientWndWin::Current();
    std::vector<TarqServerSession> sessions;
    TarqMessage error(0, 0, kHandleReference);
    {
        BaseLock lock(m_mutex);
        if (!lock.Lock(0)) return false;
        if (!owner) return true;
        if (kind == 0) Watch(*owner, sessions, error);
        if (kind == 1) Supervise(*owner);
        if (kind == 2) Retry(*owner);
    }
    SendTo(sessions, error);
    return true;
}

void ComPexaServiceObjectCameraCtrl::Watch(ComPexaClientWndWin& owner, std::vector<TarqServerSession>& sessions,
                                           TarqMessage& error) {
    // A tick can still arrive after Message has ended the watch; it must raise no error and only
    // suspends the thread.
    if (!m_watching) {
        m_thread.Suspend();
        return;
    }
    ++m_watchTicks;
    // The error comes on the first tick whose elapsed time exceeds the time-out; an equal time
    // still waits. The product is taken in 64 bits so that it cannot wrap.
    if (m_replyTimeout >= static_cast<uint64_t>(kWatchMs) * m_watchTicks) return;
    m_thread.Suspend();
    m_watchTicks = 0;
    m_watching = false;
    // With time-out 0 the first tick ends the watch silently. The pending name remains, so a late
    // "OK.SET" for a position can still set the channel's text.
    if (m_replyTimeout == 0) return;
    UtilValues values = error.GetValues();
    Put(values, "/interface", kInterface);
    Put(values, "/command", ErrorCommand(m_pendingCommand));
    Put(values, "/param/name", m_pendingName);
    error.SetType(TarqMessage::TYPE_DEVICE);
    sessions = BoundSessions();
    // The names stay, so that a late answer still ends nothing it should not.
    if (m_family == CameraFamily::kSerial) {
        owner.SendSerial(m_unitId, m_channelId, 0, 0, 0);
    } else if (Ptz() || m_pinsOnly) {
        owner.SendHttpCamera(m_unitId, 0, "", 0, 0, 0, m_serviceName);
    }
}

// Posts each stored command again, the trigger last. The records change only under the lock that
// ThreadCall holds, so Recv cannot replace one halfway.
void ComPexaServiceObjectCameraCtrl::Retry(ComPexaClientWndWin& owner) {
    if (m_family != CameraFamily::kSerial && !Ptz()) return;
    const struct {
        Deferred* record;
        const char* command;
        const char* name;
    } kinds[] = {
        {&m_deferredPanGet, "GET", "direction.pan"}, {&m_deferredTiltGet, "GET", "direction.tilt"},
        {&m_deferredZoomGet, "GET", "lens.zoom"},    {&m_deferredLens, "SET", "lens"},
        {&m_deferredTrigger, "EXECUTE", "trigger"},
    };
    for (const auto& kind : kinds) {
        Deferred& record = *kind.record;
        if (record.code == 0) continue;
        const bool trigger = kind.record == &m_deferredTrigger;
        // A trigger is repeated with the text first encoded for it; the other kinds have theirs
        // built anew from the code and the kept value.
        const std::string text = trigger ? record.text : ComPexaCameraCommand::RetryText(m_family, record.code, record.value);
        const int posted = m_family == CameraFamily::kSerial ? Post(owner, record.code, "", record.value, 0)
                                                       : Post(owner, record.code, text, 0, 0);
        // A result of 1 leaves the record for the next tick. Any other result empties it, and only
        // 0 starts the watch, as nothing went out otherwise.
        if (posted == 1) continue;
        record = Deferred{};
        if (posted == 0) Pending(kind.command, kind.name);
    }
}

bool ComPexaServiceObjectCameraCtrl::NoSessionBound() {
    base_container::ScopedLock map(m_sessionMap.GetContainerMutex(), kMapCode);
    // A map whose lock is not obtained counts as having no session.
    return !map.Locked() || m_sessionMap.Entries().empty();
}

// Takes at most one step per tick and leaves the next to a later one. From not reserved (2) it
// asks for the port; once the state has become reserved (6), a later tick connects.
void ComPexaServiceObjectCameraCtrl::Supervise(ComPexaClientWndWin& owner) {
    int state = owner.GetSerialStatus(m_unitId, m_channelId);
    // Without a session the port is given up, unless the settings ask for a lasting connection. A
    // port in use is also disconnected; other states except the initial one are just marked
    // released.
    if (!m_serialContConnect && NoSessionBound()) {
        if (state == ComPexaReservation::kInUse) {
            owner.SetSerialStatus(m_unitId, m_channelId, ComPexaReservation::kReleaseInUse);
            owner.DisconnectSerial(m_unitId, m_channelId);
            state = ComPexaReservation::kReleaseInUse;
        } else if (state != ComPexaReservation::kInitial) {
            owner.SetSerialStatus(m_unitId, m_channelId, ComPexaReservation::kReleased);
            // The local copy must follow the new state, or the switch below would act on the old
            // one: a reserved port (6) just marked released (15) would be connected after all.
            state = ComPexaReservation::kReleased;
        }
    }
    switch (state) {
        case ComPexaReservation::kUnauthorized:
            // Back to not reserved, so that the next tick asks again; the notice is throttled, the
            // new attempt is not.
            owner.SetSerialStatus(m_unitId, m_channelId, ComPexaReservation::kNotReserved);
            SerialNotice(m_unauthorizedNotice, "serialUnauthorized", "SerialUnauthorized");
            break;
        case ComPexaReservation::kNotReserved:
            owner.ReserveSerial(m_unitId, m_channelId);
            break;
        case ComPexaReservation::kRefused:
            // The state is not set here, unlike in the other two failure cases.
            owner.ReleaseSerial(m_unitId, m_channelId);
            SerialNotice(m_reserveErrorNotice, "serialReserveError", "SerialReserveError");
            break;
        case ComPexaReservation::kReserved:
            owner.ConnectSerial(m_unitId, m_channelId);
            break;
        case ComPexaReservation::kConnectFailed:
            owner.SetSerialStatus(m_unitId, m_channelId, ComPexaReservation::kNotReserved);
            SerialNotice(m_reserveErrorNotice, "serialReserveError", "SerialReserveError");
            break;
        default:
            break;
    }
}

void ComPexaServiceObjectCameraCtrl::SerialNotice(TarqNoticeThrottle& notice, const char* name,
                                                  const char* word) {
    // Each throttle limits its own notice, so a refused authorisation does not hide a reservation
    // error; refusal and lost connection share one.
    if (!notice.Pass(platform::TickCount(), m_noticeIntervalMs)) return;
    // The notice names the video channel as its place, while the serial calls use the channel id
    // of the node.
    const std::string point = ChannelNodeName(m_serviceName, m_unitId, m_videoChannel);
    m_log.LogValue2(kNoticeLevel, m_unitId, (std::string("/string/service/com/") + name).c_str(), word, m_videoChannel,
                    point.c_str(), kLivePoint);
}
