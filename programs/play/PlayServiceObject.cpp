#include "programs/play/PlayServiceObject.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "framework/base/BaseLock.h"
#include "framework/server/TarqReplyCommand.h"
#include "platform/Clock.h"

namespace {

constexpr const char* kClass = "PlayServiceObject";
constexpr const char* kControl = "control.play";
constexpr const char* kVideo = "stream.video.jpeg";
constexpr const char* kAudio = "stream.audio.g711.out";
constexpr const char* kIdleTime = "00000000000000000";

constexpr int kStepMs = 10;
constexpr int kTimeMode = 1;
constexpr int kTimeType = 1;
constexpr int kTimeTextLength = 17;
constexpr int kMaxSpeed = 8;
constexpr int kWindowAheadMs = 100;
constexpr int kWindowBehindMs = 15;
constexpr int kReportIntervalMs = 1000;
// How long the thread may sleep past a step while playing when nothing is known to fall due
// sooner: a frame the loader files meanwhile is met well within the window's lead.
constexpr int kLongestPlaySleepMs = 50;
// How long it sleeps paused or idle, where only a request changes what a step does (and a
// request cuts the sleep short).
constexpr int kRestingSleepMs = 1000;

constexpr int kRecvCode = 6;
constexpr int kAddSessionCode = 7;
constexpr int kStreamCode = 9;

BaseTime Copy(const BaseTime& t) { return BaseTime(t, kHandleClone); }

std::string Text(const BaseTime& t) { return Copy(t).GetString(kTimeMode).ToStdString(); }

// Whether the 17-digit text carries the position of ms (milliseconds since 1970): years 1970 to
// 9999 in the local standard time of the zone in force. A position more than two days inside
// that span is carried whatever the zone (no offset reaches a day), so the texts of the two ends
// are read only near them; the play step asks this at every step.
bool CarriedMs(int64_t ms) {
    constexpr int64_t kDayMs = int64_t{86400} * 1000;
    constexpr int64_t kLastUtcMs = int64_t{253402300799999};  // 9999-12-31 23:59:59.999 UTC
    if (ms > 2 * kDayMs && ms < kLastUtcMs - 2 * kDayMs) return true;
    BaseTime first(0, 0, kHandleNewValue);
    BaseTime last(0, 0, kHandleNewValue);
    first.SetString(BaseString("19700101000000000"), kTimeType);
    last.SetString(BaseString("99991231235959999"), kTimeType);
    return ms >= first.GetTimeMs() && ms <= last.GetTimeMs();
}

bool Carried(const BaseTime& t) { return CarriedMs(t.GetTimeMs()); }

// t moved by ms (any size), or false when the result is not carried by the text; t unchanged then.
bool Moved(BaseTime& t, int64_t ms) {
    // Beyond this no position of the text can reach another one.
    constexpr int64_t kLimitMs = int64_t{10000} * 366 * 86400 * 1000;
    if (ms > kLimitMs || ms < -kLimitMs || !CarriedMs(t.GetTimeMs() + ms)) return false;
    if (ms >= INT32_MIN && ms <= INT32_MAX) {
        t.AddMilliSecond(static_cast<int>(ms));
        return true;
    }
    constexpr int64_t kStepSeconds = 1000000000;
    for (int64_t seconds = ms / 1000; seconds != 0;) {
        const int64_t step = seconds > kStepSeconds ? kStepSeconds : seconds < -kStepSeconds ? -kStepSeconds : seconds;
        t.AddSecond(static_cast<int>(step));
        seconds -= step;
    }
    t.AddMilliSecond(static_cast<int>(ms % 1000));
    return true;
}

// t set to base moved by ms. In place when the distance fits one millisecond step, as the play
// step moves its window every step and an assignment makes a new time each time; else assigned.
void SetMoved(BaseTime& t, const BaseTime& base, int ms) {
    const int64_t distance = base.GetTimeMs() + ms - t.GetTimeMs();
    if (distance >= INT32_MIN && distance <= INT32_MAX) {
        t.AddMilliSecond(static_cast<int>(distance));
        return;
    }
    t = base;
    t.AddMilliSecond(ms);
}

// The reply that replaces the request: "/interface", "/command" "OK." + the command word.
UtilValues Reply(const char* interfaceName, const std::string& command) {
    UtilValues reply(0, 0, kHandleNewValue);
    reply.PutValue("/interface", UtilValue(interfaceName));
    if (!command.empty()) reply.PutValue("/command", UtilValue(OkCommand(command).c_str()));
    return reply;
}

int Refuse(TarqMessage& message, const std::string& command) {
    message.GetValues().SetValue("/command", UtilValue(ErrorCommand(command).c_str()));
    return TarqMessage::RET_ERROR;
}

}  // namespace

PlayServiceObject::PlayServiceObject(int id) : TarqServiceObjectImp(kClass, id, kLogError, "::") {
    threadCallCount.SetName("PlayServiceObject.threadCallCount");
    m_noDataCount.SetName("PlayServiceObject.m_noDataCount");
    dontSendCount.SetName("PlayServiceObject.dontSendCount");
    sendCount.SetName("PlayServiceObject.sendCount");
    m_spanCheck1.SetName("PlayServiceObject.m_spanCheck1");
    m_spanCheck2.SetName("PlayServiceObject.m_spanCheck2");
}

PlayServiceObject::~PlayServiceObject() { EndThread(); }

TarqServiceObject* PlayServiceObject::NewInstance(int id) { return new (std::nothrow) PlayServiceObject(id); }

TarqServiceObject* PlayServiceObject::CloneInstance() { return new (std::nothrow) PlayServiceObject(0); }

void PlayServiceObject::SetUp() { SetUpThreadAndNode(kStepMs, MissingTree::kRefuseThread); }

void PlayServiceObject::ReadNode(UtilValues& active) {
    bool found = true;
    const char* folder = active.GetStringPtr("/dataDir", &found);
    if (found && folder) m_loader.SetDataDir(BaseString(folder));
}

int PlayServiceObject::Message(TarqMessage&, int) { return 1; }

bool PlayServiceObject::Stop() {
    m_thread.Suspend();
    BaseLock lock(m_mutex);
    if (TakeLock(lock, "Stop")) m_loader.SetPlayPosition(GetPlayTime(), m_direction, 0);
    m_loader.Stop();
    return true;
}

bool PlayServiceObject::AddSession(int sessionNumber, const TarqServerSession& session, const char* interfaceName) {
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, "AddSession", kAddSessionCode)) return false;
    WakeForRequest();
    const std::string name = interfaceName ? interfaceName : "";
    if (name == kControl) {
        m_log.Debug(kAddSessionCode, "control session num at addsession", "add control", sessionNumber);
        m_controlSession.Assign(session);
        m_controlSessionNumber = sessionNumber;
        m_loader.Start();
        return true;
    }
    m_log.Debug(kAddSessionCode, "stream session num at addsession", "", sessionNumber);
    int kind = 0;
    if (name == kVideo) kind = PlaySessionInfo::kVideo;
    if (name == kAudio) kind = PlaySessionInfo::kAudio;
    if (kind == 0) {
        m_log.Error(kAddSessionCode, "invalid stream session name", name.c_str());
        return false;
    }
    if (m_streams.count(sessionNumber)) {
        m_log.Error(kAddSessionCode, "playSessionInfo map insert error", "", sessionNumber);
        return false;
    }
    Stream stream;
    stream.session.Assign(session);
    stream.info = std::make_unique<PlaySessionInfo>();
    stream.info->SetKind(kind);
    if (kind == PlaySessionInfo::kAudio) stream.info->SetCamera(BaseString(""));
    m_streams.emplace(sessionNumber, std::move(stream));
    return true;
}

bool PlayServiceObject::DeleteSession(int sessionNumber) {
    TarqServerSession released(0, 0, kHandleNull);  // the reference goes after m_mutex
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, "DeleteSession", 8)) return false;
    WakeForRequest();
    if (sessionNumber == m_controlSessionNumber) {
        released.Assign(m_controlSession);
        m_controlSession.Release();
        m_controlSessionNumber = -1;
        return true;
    }
    const auto found = m_streams.find(sessionNumber);
    if (found == m_streams.end()) return false;
    Unwant(found->second);
    released.Assign(found->second.session);
    m_streams.erase(found);
    return true;
}

void PlayServiceObject::Unwant(Stream& stream) {
    if (!stream.started) return;
    m_loader.DeleteNode(BaseString(stream.wanted.c_str()));
    stream.started = false;
    stream.wanted.clear();
}

int PlayServiceObject::Recv(TarqMessage& message, int) {
    UtilValues values = message.GetValues();
    const std::string command = values.GetText("/command");
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, "Recv", kRecvCode)) return Refuse(message, command);
    WakeForRequest();
    const std::string interfaceName = values.GetText("/interface");
    if (interfaceName == kControl) return OnStartStop(message);
    if (interfaceName == kVideo || interfaceName == kAudio) return RecvStream(message);
    return Refuse(message, command);
}

int PlayServiceObject::OnStartStop(TarqMessage& message) {
    const std::string command = message.GetValues().GetText("/command");
    if (command == "GET") return OnGet(message);
    if (command == "SET") return OnSet(message);
    if (command != "START" && command != "STOP") return Refuse(message, command);
    UtilValues reply = Reply(kControl, command);
    if (command == "START") {
        reply.PutValue("/param/id", UtilValue(static_cast<long>(m_nodeId)));
    } else {
        PauseAt(GetPlayTime());
    }
    SetReply(message, reply, command);
    return TarqMessage::RET_OK;
}

int PlayServiceObject::OnGet(TarqMessage& message) {
    UtilValues request = message.GetValues();
    bool found = true;
    const bool observe = request.GetBool("/param/observe", &found) && found;
    const std::string name = request.GetText("/param/name");
    std::string value;
    if (name == "time") {
        m_observeTime = observe;
        value = m_state == kIdle ? kIdleTime : Text(GetPlayTime());
    } else if (name == "status") {
        m_observeStatus = observe;
        value = StateName();
    } else {
        return Refuse(message, "GET");
    }
    UtilValues reply = Reply(kControl, "GET");
    reply.PutValue("/param/name", UtilValue(name.c_str()));
    reply.PutValue("/param/value", UtilValue(value.c_str()));
    SetReply(message, reply, "GET");
    return TarqMessage::RET_OK;
}

BaseTime PlayServiceObject::GetPlayTime(const BaseTime& now) {
    if (m_state == kPause) return Copy(m_pausePosition);
    int64_t e = now.GetTimeMs() - m_playStartClock.GetTimeMs();
    if (m_speed > 0) e *= m_speed;
    if (m_speed < 0) e /= -m_speed;
    if (!m_direction) e = -e;
    BaseTime position = Copy(m_playBase);
    Moved(position, e);
    return position;
}

void PlayServiceObject::SetState(int state) {
    if (state == m_state) return;
    if (m_observeStatus) m_statusChanged = true;
    m_state = state;
    if (state != kPlay && state != kSnapshot) return;
    const BaseTime now;
    for (auto& [number, stream] : m_streams) stream.info->SetLastSend(now);
}

const char* PlayServiceObject::StateName() const {
    switch (m_state) {
        case kPlay:
            return "play";
        case kPause:
            return "pause";
        case kSnapshot:
            return "snapshot";
        default:
            return "idle";
    }
}

bool PlayServiceObject::SetDirection(const std::string& text) {
    if (text != "forward" && text != "backward") return false;
    const bool forward = text == "forward";
    m_directionChanged = forward != m_direction;
    m_direction = forward;
    return true;
}

bool PlayServiceObject::TakeDirectionChanged() {
    const bool changed = m_directionChanged;
    m_directionChanged = false;
    return changed;
}

int PlayServiceObject::PlayingLoaderSpeed() const { return m_speed == 0 ? 1 : m_speed; }

int PlayServiceObject::OnSet(TarqMessage& message) {
    UtilValues request = message.GetValues();
    const BaseTime cur = GetPlayTime();
    bool found = true;
    const char* commandText = request.GetStringPtr("/param/command", &found);
    if (!found || !commandText) return Refuse(message, "SET");
    const std::string command = commandText;

    // The command's own parameters take effect at once, also when the command is refused later.
    if (command == "play" || command == "skip") {
        if (request.GetId("/param/direction") >= 0 && !SetDirection(request.GetText("/param/direction")))
            return Refuse(message, "SET");
        if (request.GetId("/param/speed") >= 0) {
            const int speed = request.GetLong("/param/speed");
            if (speed < -kMaxSpeed || speed > kMaxSpeed) return Refuse(message, "SET");
            m_speed = speed;
        }
    }
    if (command == "play" && request.GetId("/param/blankSkip") >= 0) {
        const std::string blankSkip = request.GetText("/param/blankSkip");
        if (blankSkip != "true" && blankSkip != "false") return Refuse(message, "SET");
        m_blankSkip = blankSkip == "true";
    }
    if ((command == "skip" || command == "step" || command == "seek") &&
        std::string(request.GetText("/param/sendG711ByStep")) == "true")
        m_sendG711ByStep = true;

    // "/param/time", read by "play" and "seek" only: given or not; a text of 17 digits is read,
    // another length leaves the member it is meant for unchanged; a position the text does not
    // carry is refused.
    const bool hasTime = (command == "play" || command == "seek") && request.GetId("/param/time") >= 0;
    const std::string timeText = request.GetText("/param/time");
    const bool timeRead = hasTime && timeText.size() == kTimeTextLength;
    BaseTime T(0, 0, kHandleNewValue);
    if (timeRead && (T.SetString(BaseString(timeText.c_str()), kTimeType) != 0 || !Carried(T)))
        return Refuse(message, "SET");
    const bool hasPeriod = request.GetId("/param/period") >= 0;
    const int64_t period = hasPeriod ? request.GetLong("/param/period") : 0;
    const bool needsTime = (command == "seek") || (command == "play" && m_state == kIdle);
    if ((needsTime && !hasTime) || (command == "skip" && !hasPeriod)) return Refuse(message, "SET");
    // The position "/param/time" names: the base when its text was not read.
    const BaseTime given = timeRead ? T : m_playBase;
    const int64_t periodMs = period * 1000;
    const int64_t skipMs = m_direction ? periodMs : -periodMs;
    const bool idle = m_state == kIdle;
    const bool playing = m_state == kPlay;
    const bool paused = m_state == kPause;
    // Where the object stands: the running position, the pause position or the picture's target.
    const BaseTime held = playing ? cur : paused ? m_pausePosition : m_snapshotTarget;
    BaseTime target = Copy(held);

    if (command == "play") {
        PlayFrom(hasTime ? given : held, hasTime);
    } else if (command == "seek") {
        if (playing)
            PlayFrom(given, true);
        else
            ShowFrom(given, idle ? m_speed : 0);
    } else if (idle) {
        return Refuse(message, "SET");
    } else if (command == "pause" || command == "step") {
        if (playing) {
            PauseAt(cur);
        } else if (paused && command == "step") {
            if (request.GetId("/param/direction") >= 0 && !SetDirection(request.GetText("/param/direction")))
                return Refuse(message, "SET");
            if (TakeDirectionChanged()) target = m_lastFramePosition;
            if (!Moved(target, m_direction ? 1 : -1)) return Refuse(message, "SET");
            m_log.Debug(0, "snapshot time", Text(target).c_str());
            m_pausePosition = target;
            ShowFrom(target, 0);
        }
    } else if (command == "skip") {
        // In the snapshot state the period counts as sent, whatever the direction.
        if (!Moved(target, playing || paused ? skipMs : periodMs)) return Refuse(message, "SET");
        if (playing) {
            PlayFrom(target, true);
        } else {
            if (paused) m_pausePosition = target;
            ShowFrom(target, 0);
        }
    } else {
        return Refuse(message, "SET");
    }
    SetReply(message, Reply(kControl, "SET"), "SET");
    return TarqMessage::RET_OK;
}

void PlayServiceObject::PlayFrom(const BaseTime& position, bool load) {
    m_playBase = position;
    if (load) m_loader.LoadNow(m_playBase, true, 0);
    // The clock starts once the files are in, so the first frames are not already late.
    m_playStartClock.SetCurrentTime();
    m_loader.SetPlayPosition(m_playBase, m_direction, PlayingLoaderSpeed());
    SetState(kPlay);
}

void PlayServiceObject::PauseAt(const BaseTime& position) {
    m_pausePosition = position;
    m_loader.SetPlayPosition(m_pausePosition, m_direction, 0);
    SetState(kPause);
}

void PlayServiceObject::ShowFrom(const BaseTime& target, int loaderSpeed) {
    m_playBase = target;
    m_snapshotTarget = target;
    m_loader.SetPlayPosition(m_playBase, m_direction, loaderSpeed);
    m_loader.LoadNow(m_playBase, m_direction, kSnapshotSpanMs);
    m_playStartClock.SetCurrentTime();
    SetState(kSnapshot);
}

int PlayServiceObject::RecvStream(TarqMessage& message) {
    UtilValues values = message.GetValues();
    const std::string command = values.GetText("/command");
    const int sessionNumber = values.GetLong("/header/session");
    const auto found = m_streams.find(sessionNumber);
    if (found == m_streams.end()) {
        m_log.Error(kStreamCode, "sessionInfo not found", "session num", sessionNumber);
        return Refuse(message, command);
    }
    Stream& stream = found->second;
    const int kind = stream.info->GetKind();
    const char* interfaceName = kind == PlaySessionInfo::kVideo ? kVideo : kAudio;
    if (command == "START") {
        m_log.Debug(kStreamCode, "session num", "START", sessionNumber);
        bool present = true;
        const int rate = values.GetLong("/param/rate", &present);
        stream.info->SetRate(kind == PlaySessionInfo::kAudio ? 1 : present ? rate : -1);
        const std::string node = values.GetText("/param/node");
        const size_t slash = node.find('/');
        const std::string wanted = slash == std::string::npos ? "" : node.substr(slash + 1);
        // A second START names the node anew: the first one's count goes first.
        Unwant(stream);
        stream.info->SetNode(BaseString(wanted.c_str()));
        m_loader.AddNode(BaseString(wanted.c_str()));
        stream.wanted = wanted;
        stream.started = true;
    } else if (command == "STOP") {
        m_log.Debug(sessionNumber, "TarqServiceObjectOnDemandCtrl", "STOP");
        stream.info->SetRate(0);
        Unwant(stream);
    }
    SetReply(message, Reply(interfaceName, command == "START" || command == "STOP" ? command : ""), command);
    return TarqMessage::RET_OK;
}

bool PlayServiceObject::ThreadCall(int) {
    Outgoing out;
    TarqServerSession control(0, 0, kHandleNull);
    {
        threadCallCount.In();
        BaseLock lock(m_mutex);
        if (!TakeLock(lock, "ThreadCall", 5)) {
            threadCallCount.Out();
            return false;
        }
        m_lastStepTick = platform::TickCount();
        int sleepMs = kRestingSleepMs;
        if (m_state == kSnapshot || m_state == kPlay) {
            if (m_state == kSnapshot)
                SendSnapshot(out);
            else
                sleepMs = SendStream(out);
            if (m_observeStatus) ReportStatus(out);
            if (m_observeTime) sleepMs = std::min(sleepMs, ReportTime(out));
        }
        SleepAfterStep(m_state == kPlay ? sleepMs : kRestingSleepMs);
        threadCallCount.Out();
    }
    for (auto& [session, message] : out) session.Send(message);
    return true;
}

void PlayServiceObject::Report(Outgoing& out, const char* name, const std::string& value) {
    if (m_controlSession.IsNull()) return;
    TarqMessage message(0, 0, kHandleNewValue);
    UtilValues values = message.GetValues();
    values.PutValue("/interface", UtilValue(kControl));
    values.PutValue("/param/name", UtilValue(name));
    values.PutValue("/param/value", UtilValue(value.c_str()));
    values.PutValue("/command", UtilValue("REPORT"));
    out.emplace_back(TarqServerSession(m_controlSession, kHandleReference), std::move(message));
}

void PlayServiceObject::ReportStatus(Outgoing& out) {
    if (!m_statusChanged) return;
    Report(out, "status", StateName());
    m_statusChanged = false;
}

int PlayServiceObject::ReportTime(Outgoing& out) {
    const BaseTime now;
    const int64_t since = now.GetTimeMs() - m_lastTimeReport.GetTimeMs();
    if (since < kReportIntervalMs) return static_cast<int>(kReportIntervalMs - since);
    // The same clock reading spaces the reports and places them, so positions
    // lie at least the report interval apart at speed 1.
    const BaseTime t = GetPlayTime(now);
    if (t.GetTimeMs() == m_lastReportedTime.GetTimeMs()) return kStepMs;
    Report(out, "time", Text(t));
    m_lastTimeReport = now;
    m_lastReportedTime = t;
    return kReportIntervalMs;
}

void PlayServiceObject::SleepAfterStep(int sleepMs) {
    if (sleepMs > kStepMs) {
        m_thread.Restart(false, -1, sleepMs);
        m_sleeping = true;
    } else {
        // After a long sleep the thread is back on its period by itself.
        m_sleeping = false;
    }
}

void PlayServiceObject::WakeForRequest() {
    if (!m_sleeping) return;
    const uint32_t since = platform::TickCount() - m_lastStepTick;
    m_thread.Restart(false, -1, since >= kStepMs ? 0 : static_cast<int>(kStepMs - since));
    m_sleeping = false;
}

int64_t PlayServiceObject::PlayMsIn(int64_t wallMs) const {
    return m_speed > 0 ? wallMs * m_speed : m_speed < 0 ? wallMs / -m_speed : wallMs;
}

int64_t PlayServiceObject::WallMsFor(int64_t playMs) const {
    return m_speed > 0 ? (playMs + m_speed - 1) / m_speed : m_speed < 0 ? playMs * -m_speed : playMs;
}

int PlayServiceObject::MsUntilLeft(const BaseTime& frame) {
    const int64_t behind = m_direction ? frame.GetTimeMs() - m_windowFrom.GetTimeMs()
                                       : m_windowTo.GetTimeMs() - frame.GetTimeMs();
    return static_cast<int>(std::min<int64_t>(WallMsFor(behind + 1), kLongestPlaySleepMs));
}

int PlayServiceObject::MsUntilNextFrame(const BaseString& node) {
    // The first frame beyond the window's leading edge within what a longest sleep moves it by.
    const int64_t look = PlayMsIn(kLongestPlaySleepMs);
    if (m_direction) {
        SetMoved(m_lookFrom, m_windowTo, 1);
        SetMoved(m_lookTo, m_windowTo, static_cast<int>(look));
    } else {
        SetMoved(m_lookFrom, m_windowFrom, static_cast<int>(-look));
        SetMoved(m_lookTo, m_windowFrom, -1);
    }
    if (m_loader.FindTime(node, m_lookFrom, m_lookTo, m_direction, m_nextTime) != 0) return kLongestPlaySleepMs;
    const int64_t ahead = m_direction ? m_nextTime.GetTimeMs() - m_windowTo.GetTimeMs()
                                      : m_windowFrom.GetTimeMs() - m_nextTime.GetTimeMs();
    return static_cast<int>(std::min<int64_t>(WallMsFor(ahead), kLongestPlaySleepMs));
}

int PlayServiceObject::SendStream(Outgoing& out) {
    // One clock reading places the window and times the sends.
    const BaseTime now;
    const BaseTime pt = GetPlayTime(now);
    // The window and the frame time found are members, set anew each step: a step that finds
    // nothing new makes no time of its own.
    SetMoved(m_windowFrom, pt, m_direction ? -kWindowBehindMs : -kWindowAheadMs);
    SetMoved(m_windowTo, pt, m_direction ? kWindowAheadMs : kWindowBehindMs);
    BaseTime& t = m_foundTime;
    BaseString node("");
    // The farthest frame of a window changes only when a frame enters it at its leading edge, so
    // the thread may sleep until the first such frame; a video stream with an empty window is
    // looked at every step, as its blank time-out may run out.
    int sleepMs = kLongestPlaySleepMs;
    for (auto& [number, stream] : m_streams) {
        PlaySessionInfo& info = *stream.info;
        const bool video = info.GetKind() == PlaySessionInfo::kVideo;
        if (!video && !(m_speed == 1 && m_direction)) continue;
        info.GetNode(node);
        m_spanCheck1.In();
        const bool found = m_loader.FindTime(node, m_windowFrom, m_windowTo, !m_direction, t) == 0;
        m_spanCheck1.Out();
        if (!found && video) {
            sleepMs = kStepMs;
        } else if (sleepMs > kStepMs) {
            sleepMs = std::min(sleepMs, MsUntilNextFrame(node));
            // A video window empties when its trailing edge passes the frame found.
            if (found && video) sleepMs = std::min(sleepMs, MsUntilLeft(t));
        }
        if (found) {
            if (!info.CheckSend(now, t)) {
                dontSendCount.Mark(0);
                continue;
            }
            // The message the loader rebuilt; a new one when it cannot rebuild the frame.
            TarqMessage frame(0, 0, kHandleNull);
            m_spanCheck2.In();
            if (m_loader.GetMessageAt(node, t, frame) != 0) frame = TarqMessage(0, 0, kHandleNewValue);
            m_spanCheck2.Out();
            UtilValues values = frame.GetValues();
            // The found time is the step's own: its text is read without a copy of it.
            values.PutValue("/param/time", UtilValue(t.GetString(kTimeMode).GetStringPtr()));
            if (video) frame.SetType(TarqMessage::TYPE_FRAME_DATA);
            if (!info.IsCameraKnown()) info.SetCamera(BaseString(values.GetText("/param/camera")));
            out.emplace_back(TarqServerSession(stream.session, kHandleReference), std::move(frame));
            sendCount.Mark(0);
            info.SetLastSend(now);
            info.SetLastFrame(t);
            m_lastFramePosition = t;
            continue;
        }
        m_noDataCount.Mark(0);
        if (!video || !info.IsBlankDue(now)) continue;
        TarqMessage notice(0, 0, kHandleNewValue);
        notice.SetType(TarqMessage::TYPE_DEVICE);
        UtilValues values = notice.GetValues();
        BaseTime last(0, 0, kHandleNewValue);
        info.GetLastFrame(last);
        BaseString camera("");
        info.GetCamera(camera);
        values.PutValue("/command", UtilValue("DATA"));
        values.PutValue("/interface", UtilValue(kVideo));
        values.PutValue("/param/time", UtilValue(Text(last).c_str()));
        values.PutValue("/param/blank", UtilValue(true));
        values.PutValue("/param/camera", UtilValue(camera.GetStringPtr()));
        values.PutValue("/param/error", UtilValue("NO DATA"));
        out.emplace_back(TarqServerSession(stream.session, kHandleReference), std::move(notice));
        info.SetLastSend(now);
    }
    return sleepMs;
}

void PlayServiceObject::SendSnapshot(Outgoing& out) {
    const BaseTime stepTime;
    // The nearest picture over all streams: the first found, then any nearer one. Each stream's
    // picture is kept, so the streams whose picture lies at that time get it without a second search.
    struct Found {
        Stream* stream;
        BaseTime time;
        TarqMessage frame;
    };
    std::vector<Found> found;
    BaseTime best(0, 0, kHandleNewValue);
    for (auto& [number, stream] : m_streams) {
        if (stream.info->GetKind() == PlaySessionInfo::kAudio && !m_sendG711ByStep) continue;
        BaseString node("");
        stream.info->GetNode(node);
        BaseTime t(0, 0, kHandleNewValue);
        TarqMessage frame(0, 0, kHandleNull);
        if (m_loader.GetNearMessage(node, m_snapshotTarget, kSnapshotSpanMs, m_direction, t, frame) != 0) continue;
        if (found.empty() ||
            (m_direction ? t.GetTimeMs() < best.GetTimeMs() : t.GetTimeMs() > best.GetTimeMs()))
            best = t;
        if (!stream.info->IsCameraKnown())
            stream.info->SetCamera(BaseString(frame.GetValues().GetText("/param/camera")));
        found.push_back(Found{&stream, std::move(t), std::move(frame)});
    }
    if (found.empty()) {
        m_pausePosition = m_snapshotTarget;
        Moved(m_pausePosition, m_direction ? kSnapshotSpanMs : -kSnapshotSpanMs);
    } else {
        for (Found& f : found) {
            if (f.time.GetTimeMs() != best.GetTimeMs()) continue;
            f.frame.GetValues().PutValue("/param/time", UtilValue(Text(best).c_str()));
            out.emplace_back(TarqServerSession(f.stream->session, kHandleReference), std::move(f.frame));
            f.stream->info->SetLastSend(stepTime);
            f.stream->info->SetLastFrame(best);
        }
        m_pausePosition = best;
        m_lastFramePosition = best;
    }
    m_loader.SetPlayPosition(m_pausePosition, m_direction, 0);
    SetState(kPause);
    m_sendG711ByStep = false;
}
