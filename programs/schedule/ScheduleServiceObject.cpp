/*
 * Carries out one schedule item: it tells a recording node when to start and stop and reports both
 * to the event log. SetUp parses the item from the settings tree, and only a complete item gives
 * the thread its owner. Each ThreadCall compares m_state with GetDesiredState, which applies the
 * term, weekday and window rules to now and to a moment 10 seconds ahead; it then rests, repeats
 * the start command or lets Step move one state on. Step and the senders below it take no lock
 * themselves and rely on ThreadCall holding m_mutex.
 */
#include "programs/schedule/ScheduleServiceObject.h"

#include <new>

#include "framework/base/BaseLock.h"
#include "framework/base/UtilSystemInfo.h"
#include "framework/client/TarqClientSessionControlImp.h"
#include "framework/server/TarqReplyCommand.h"
#include "framework/server/TarqServiceObjectManager.h"

namespace {

constexpr const char* kClassName = "ScheduleServiceObject";
constexpr const char* kRecInterface = "control.rec";
constexpr const char* kEventTarget = "tarq.eventlog.local[0]";
constexpr const char* kEventInterface = "control.eventlog";
constexpr const char* kOwnInterface = "control.schedule";

// Lock-site codes.
constexpr int kStartCode = 108;
constexpr int kStopCode = 115;
constexpr int kThreadCode = 105;
constexpr int kMessageCode = 120;
constexpr int kRecvCode = 0;
constexpr int kAddSessionCode = 117;
constexpr int kDeleteSessionCode = 118;
constexpr int kGetValueCode = 119;
// Log codes.
constexpr int kRecvTimeoutCode = 116;
constexpr int kParseCode = 107;
constexpr int kStateCode = 109;
constexpr int kConnectCode = 110;
constexpr int kStopErrorCode = 112;
constexpr int kStartErrorCode = 113;
constexpr int kKeepCode = 114;
constexpr int kPlainCode = 0;
constexpr int kTreeCode = 0;

constexpr int kLivePoint = 1;

// The thread's periods: before a step, around a transition, in a resting state, and the wait
// before the first check after a step.
constexpr int kFirstWaitMs = 5;
constexpr int kFastPeriodMs = 100;
constexpr int kSlowPeriodMs = 5000;
constexpr int kAfterStepWaitMs = 10;
// Twice the slow period, so a resting thread that checks every 5 s sees a change coming before it
// is due and can go over to the 100 ms period in time.
constexpr int kLookAheadSeconds = 10;
// Half of the 600 s asked for in each "recStart", which leaves room for retries before the period
// last granted runs out.
constexpr int kKeepAliveMs = 300000;
constexpr int kRecPeriodSeconds = 600;
// The recording client's wait for its answers: its tuning value "commandTimeout", whose default
// here is longer than the sessions' own so that a slow recording program still counts; every
// call passes the session's default. A target carries no time-out of its own.
constexpr const char* kCommandTimeoutName = "TarqClientSessionControl.commandTimeout";
constexpr int kCommandTimeoutMs = 10000;
constexpr int kNoTargetTimeout = -1;
// The event-log service is optional: its client's start is only asked for (the session connects
// on its own thread), and nothing waits for that service that is not there.
constexpr int kNoWait = 0;
constexpr int kSessionDefault = -1;

// The calendar the item's times are stored in: 2004, only its hour and minute, or its month
// and day, are used.
constexpr int kItemYear = 2004;
constexpr int kLocalStandard = 1;

// The leading decimal digits of a text as a number; 0 when there are none.
int LeadingNumber(const std::string& text) {
    int number = 0;
    for (char c : text) {
        // The limit is tested before the multiplication, so the result never exceeds 1000009 and
        // cannot overflow: "123456789" stops at 123456.
        if (c < '0' || c > '9' || number > 100000) break;
        number = number * 10 + (c - '0');
    }
    return number;
}

// Splits "a<delimiter>b" into the numbers of a and b (b is 0 without a delimiter).
void SplitPair(const std::string& text, char delimiter, int& first, int& second) {
    // "8:30" gives 8 and 30; "8" gives 8 and 0, because substr with npos takes the whole text.
    const size_t at = text.find(delimiter);
    first = LeadingNumber(text.substr(0, at));
    second = at == std::string::npos ? 0 : LeadingNumber(text.substr(at + 1));
}

// Codes of "repeat".
struct RepeatWord {
    const char* word;
    int code;
};
constexpr RepeatWord kRepeatWords[] = {{"all", 1},      {"mon", 2},      {"tue", 3},     {"wed", 4},
                                       {"thu", 5},      {"fri", 6},      {"sat", 7},     {"sun", 8},
                                       {"mon-fri", 9},  {"mon-sat", 10}, {"sat-sun", 11}};
constexpr int kEveryDay = 1;

// Whether a repeat code holds the day of the week (0 = Sunday).
bool RepeatHolds(int code, int dayOfWeek) {
    // Code 1 ("all") matches no case here; InWeekday handles it before calling. For a Wednesday
    // (3) the codes 4, 9 and 10 hold.
    switch (dayOfWeek) {
        case 0:
            return code == 8 || code == 11;
        case 6:
            return code == 7 || code == 10 || code == 11;
        default:
            // Monday (1) to Friday (5): the day's own code (2 to 6), "mon-fri" and "mon-sat".
            return code == dayOfWeek + 1 || code == 9 || code == 10;
    }
}

// Reduces a difference to -1, 0 or 1, the values that InTerm and InTimeWindow compare against.
int Sign(int difference) { return difference < 0 ? -1 : (difference > 0 ? 1 : 0); }

const char* StateText(int state) {
    switch (state) {
        case ScheduleServiceObject::SCESVC_STATE_ACTIVE_STAND_BY:
            return "state = SCESVC_STATE_ACTIVE_STAND_BY";
        case ScheduleServiceObject::SCESVC_STATE_ACTIVE:
            return "state = SCESVC_STATE_ACTIVE";
        case ScheduleServiceObject::SCESVC_STATE_IDLE_STAND_BY:
            return "state = SCESVC_STATE_IDLE_STAND_BY";
        default:
            return "state = SCESVC_STATE_IDLE, thread_itvl = 5000";
    }
}

}  // namespace

ScheduleServiceObject::ScheduleServiceObject(int nodeId) : TarqServiceObjectImp(kClassName, nodeId, kLogError) {}

// The thread is ended here because the base destructor runs only after the fields and overrides of
// this class are gone.
ScheduleServiceObject::~ScheduleServiceObject() { EndThread(); }

TarqServiceObject* ScheduleServiceObject::NewInstance(int nodeId) {
    return new (std::nothrow) ScheduleServiceObject(nodeId);
}

// The operation's name selects the code; a null or other name is logged with code 0.
void ScheduleServiceObject::LogLockTimeout(const char* operation, int, int holderCode) {
    const std::string name = operation ? operation : "";
    const int code = name == "AddSession" ? kAddSessionCode : name == "DeleteSession" ? kDeleteSessionCode : kPlainCode;
    m_log.LogValue(kLogError, code, kClassName, "mutex timeout ", holderCode);
}

// ---- the item ----

void ScheduleServiceObject::ParseError(const char* text) { m_log.Fatal(kParseCode, kClassName, text); }

void ScheduleServiceObject::SetUp() {
    UtilValues active(0, 0, kHandleNull);
    // The tree is shared, so it stays locked for the whole parse and is released whatever the
    // parse returns. The result needs no check here: an incomplete item shows itself by a thread
    // without an owner.
    active.Assign(TarqServiceObjectManager().GetActiveConfig());
    if (!active.IsValid()) {
        ParseError("get property error");
        return;
    }
    if (!active.Lock(kTreeCode)) return;
    ParseItem(active);
    active.Unlock(kTreeCode);
}

bool ScheduleServiceObject::ParseItem(UtilValues& active) {
    const int node = m_nodeId;
    // Back to the defaults first, so that a value from an earlier parse cannot survive a key that
    // is now missing.
    m_actionType = kActionUnset;
    m_frameRate = 1;
    m_repeat = 0;
    // The text of a child of the item node; false when it is missing.
    auto text = [&](const char* key, std::string& out) {
        const char* value = active.GetStringPtr(active.GetId(node, key), nullptr);
        if (!value) return false;
        out = value;
        return true;
    };
    std::string value;
    if (!text("targetNode", m_targetNode)) {
        ParseError("no control node");
        return false;
    }
    if (!text("actionType", value)) {
        ParseError("no actionType");
        return false;
    }
    if (value == "rec") m_actionType = kActionRec;
    // Ends the parse without a log entry, and before the thread gets its owner, so such an item
    // never acts.
    if (value == "alarm-stop") {
        m_actionType = kActionAlarmStop;
        return false;
    }
    if (m_actionType == kActionRec) {
        bool found = true;  // the getter clears it when the key is missing
        const int rate = active.GetLong(active.GetId(node, "framerate"), &found);
        // A missing key is no error here: the rate falls back to 1.
        m_frameRate = found ? rate : 1;
    }
    // "H:M" into a time of the item's day; "M/D" (or "-" for the given day) into a date.
    auto time = [&](const char* key, const char* missing, BaseTime& out) {
        // Both readers below reuse the outer value as their buffer, so what it held before is lost
        // with each call.
        if (!text(key, value)) {
            ParseError(missing);
            return false;
        }
        int hour = 0;
        int minute = 0;
        SplitPair(value, ':', hour, minute);
        out.SetTime(kItemYear, 1, 1, hour, minute, 0, 0, kLocalStandard);
        return true;
    };
    auto date = [&](const char* key, const char* missing, int dashMonth, int dashDay, BaseTime& out) {
        if (!text(key, value)) {
            ParseError(missing);
            return false;
        }
        int month = dashMonth;
        int day = dashDay;
        // "3/15" gives March 15. With "-" the month and day passed in stay, which makes a term of
        // "-" to "-" run from January 1 to December 31.
        if (value != "-") SplitPair(value, '/', month, day);
        out.SetTime(kItemYear, month, day, 0, 0, 0, 0, kLocalStandard);
        return true;
    };
    // The chain stops at the first reader that fails, so an incomplete item logs one entry and not
    // one for each missing key.
    if (!time("startTime", "no startTime", m_startTime) || !time("endTime", "no endTime", m_endTime) ||
        !date("termStart", "no termStart", 1, 1, m_termStart) || !date("termEnd", "no termEnd", 12, 31, m_termEnd))
        return false;
    if (!text("repeat", value)) {
        ParseError("no repeat param");
        return false;
    }
    for (const RepeatWord& word : kRepeatWords)
        if (value == word.word) m_repeat = word.code;
    // 0 is no code of the table, so it still stands here only when no word matched.
    if (m_repeat == 0) {
        ParseError("illegal repeat param");
        return false;
    }
    // Must stay the last step: the owner is what lets the thread call this object, and by now each
    // field that a check reads has been set.
    m_thread.SetOwner(this, BaseString(""));
    return true;
}

// ---- the time rules ----

BaseTime ScheduleServiceObject::Now() { return BaseTime(0, 0, kHandleNewValue); }

// For a window of 09:00 to 17:00, 08:59:55 is outside but 09:00:05 inside, which gives
// ACTIVE_STAND_BY; 16:59:55 is inside but 17:00:05 outside, which gives IDLE_STAND_BY. When both
// moments agree, the answer is one of the resting states.
int ScheduleServiceObject::GetDesiredState() {
    BaseTime now = Now();
    // The later moment needs a time of its own; if AddSecond moved now as well, both tests would
    // see the same moment and no stand-by state could result.
    BaseTime ahead(now, kHandleClone);
    ahead.AddSecond(kLookAheadSeconds);
    const bool a = InSchedule(now);
    const bool b = InSchedule(ahead);
    if (a && b) return SCESVC_STATE_ACTIVE;
    if (a) return SCESVC_STATE_IDLE_STAND_BY;
    if (b) return SCESVC_STATE_ACTIVE_STAND_BY;
    return SCESVC_STATE_IDLE;
}

bool ScheduleServiceObject::InSchedule(BaseTime& t) { return InTerm(t) && InWeekday(t) && InTimeWindow(t); }

// The day decides only within the same month: for an item date of 3/15, 4/1 gives 1 and 3/14 gives
// -1. The year is left out, since the item's dates all lie in kItemYear.
int ScheduleServiceObject::CompareDate(BaseTime& x, BaseTime& t) {
    const int month = Sign(t.GetMonth() - x.GetMonth());
    return month != 0 ? month : Sign(t.GetDay() - x.GetDay());
}

int ScheduleServiceObject::CompareTime(BaseTime& x, BaseTime& t) {
    // The hour as the clock on the wall shows it (daylight saving included).
    const std::string local = t.GetString(2).ToStdString();
    // In the 17-digit form the hour stands at positions 8 and 9: "20240710093000000" gives 9. A
    // text of another length counts as hour 0.
    int hour = local.size() == 17 ? std::stoi(local.substr(8, 2)) : 0;
    // An hour out of range is logged and moved to the nearer end, so the comparison still gets a
    // usable value.
    if (hour < 0 || hour > 23) {
        m_log.LogValue(kLogError, kPlainCode, kClassName, "time error", hour);
        hour = hour < 0 ? 0 : 23;
    }
    const int byHour = Sign(hour - x.GetHour());
    return byHour != 0 ? byHour : Sign(t.GetMinute() - x.GetMinute());
}

bool ScheduleServiceObject::InTerm(BaseTime& t) {
    // Both end days belong to the term: only a date before the first or after the last is refused.
    return CompareDate(m_termStart, t) != -1 && CompareDate(m_termEnd, t) != 1;
}

bool ScheduleServiceObject::InWeekday(BaseTime& t) {
    // "all" has to be tested by itself, because RepeatHolds knows only single days and ranges.
    return m_repeat == kEveryDay || RepeatHolds(m_repeat, t.GetDayOfWeek());
}

bool ScheduleServiceObject::InTimeWindow(BaseTime& t) {
    if (CompareTime(m_startTime, t) == -1) return false;
    // The start minute is inside the window and the end minute is not: with an end of 17:00, 16:59
    // still holds and 17:00 no longer does. An end of 00:00 sets no upper limit, so the window
    // runs to the end of the day.
    if (m_endTime.GetHour() != 0 || m_endTime.GetMinute() != 0) return CompareTime(m_endTime, t) == -1;
    return true;
}

// ---- the service object ----

bool ScheduleServiceObject::Start() {
    TarqServiceObjectImp::Start();
    BaseLock lock(m_mutex);
    if (!lock.Lock(kStartCode, m_log, kClassName, "mutex timeout ")) return false;
    // Set before the thread starts, so that the first step already waits with this time-out.
    m_recClient.SetTimeout(UtilSystemInfo().GetConfValue(kCommandTimeoutName, kCommandTimeoutMs, 0, kCommandTimeoutMs));
    m_thread.Start(0, true, kFastPeriodMs, kFirstWaitMs);
    return true;
}

bool ScheduleServiceObject::Stop() {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kStopCode, m_log, kClassName, "mutex timeout ")) return false;
    // Done under the mutex because Step ends by starting the thread again; a suspend in the middle
    // of a step would be undone by it.
    m_thread.Suspend();
    return true;
}

bool ScheduleServiceObject::ThreadCall(int) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kThreadCode, m_log, kClassName, "mutex timeout ")) return false;
    const int desired = GetDesiredState();
    // At rest in ACTIVE there is still the keep-alive to look after; in the other states a match
    // means nothing to do. The thread's period is left alone here, as only Step changes it.
    if (m_state == desired && m_state != SCESVC_STATE_ACTIVE) return true;
    if (m_state == desired) {
        SendKeepCommand();
        return true;
    }
    // One state per check, in the fixed order of the cycle and not straight to the desired state:
    // an object started inside its window passes through ACTIVE_STAND_BY first, so its clients are
    // connected before "recStart" goes out.
    Step();
    return true;
}

void ScheduleServiceObject::Step() {
    // The thread is suspended so that it can be started again below with the period of the new
    // state. A return before that start would leave it suspended and the cycle stuck.
    m_thread.Suspend();
    int period = kFastPeriodMs;
    switch (m_state) {
        case SCESVC_STATE_IDLE:
            // Each case sets the new state before its commands, and a failed command is only
            // logged, so an unreachable node cannot hold up the cycle.
            m_state = SCESVC_STATE_ACTIVE_STAND_BY;
            if (!m_recClient.SetTarget(m_targetNode.c_str(), nullptr, nullptr, kNoTargetTimeout, -1))
                m_log.Error(kConnectCode, "Error", "ctrl SetTargetNode ()");
            if (!m_recClient.StartControl(kRecInterface, false, kSessionDefault))
                m_log.Error(kConnectCode, "Error", "ctrl StartControl ()");
            if (!m_eventClient.SetTarget(kEventTarget, nullptr, nullptr, kNoTargetTimeout, -1))
                m_log.Error(kConnectCode, "Error", "event SetTargetNode ()");
            if (!m_eventClient.StartControl(kEventInterface, false, kNoWait))
                m_log.Error(kConnectCode, "Error", "event StartControl ()");
            break;
        case SCESVC_STATE_ACTIVE_STAND_BY:
            m_state = SCESVC_STATE_ACTIVE;
            // After a failure the state is ACTIVE all the same; SendRecCommand has then set
            // m_startDue, and the next resting check tries again.
            if (!SendRecCommand(true))
                m_log.Error(kStartErrorCode, "/string/service/schedule/startScheduleError", "stop Error", 0,
                            m_targetNode.c_str(), kLivePoint);
            WriteEvent(true);
            period = kSlowPeriodMs;
            break;
        case SCESVC_STATE_ACTIVE:
            // Nothing is sent yet: the window is still open for up to 10 s. This state only brings
            // the 100 ms period, so that the stop follows the end closely.
            m_state = SCESVC_STATE_IDLE_STAND_BY;
            break;
        default:
            m_state = SCESVC_STATE_IDLE;
            // The stop command and the event record go out first, since both need the clients that
            // are shut down below.
            if (!SendRecCommand(false))
                m_log.Error(kStopErrorCode, "/string/service/schedule/stopScheduleError", "stop Error", 0,
                            m_targetNode.c_str(), kLivePoint);
            WriteEvent(false);
            if (!m_recClient.StopControl(kSessionDefault)) m_log.Error(kStopErrorCode, "Error", "ctrl StopControl ()");
            if (!m_recClient.ExitTarget(kSessionDefault)) m_log.Error(kStopErrorCode, "Error", "ctrl ExitTarget ()");
            // A session that never started has nothing to wait for; waiting would hold the mutex
            // for an optional service that may not be there.
            const int eventWait = EventClientStarted() ? kSessionDefault : kNoWait;
            if (!m_eventClient.StopControl(eventWait)) m_log.Error(kStopErrorCode, "Error", "event StopControl ()");
            if (!m_eventClient.ExitTarget(eventWait)) m_log.Error(kStopErrorCode, "Error", "event ExitTarget ()");
            period = kSlowPeriodMs;
            break;
    }
    if (m_state == SCESVC_STATE_IDLE) m_log.Info(kStateCode, m_targetNode.c_str(), "schedule stop");
    if (m_state == SCESVC_STATE_ACTIVE) m_log.Info(kStateCode, m_targetNode.c_str(), "schedule start");
    m_log.Debug(kPlainCode, Now().GetString(kLocalStandard), BaseString(StateText(m_state)));
    // The short first wait lets a further step that is already due follow after 10 ms instead of a
    // full period, which may be 5000 ms.
    m_thread.Start(0, true, period, kAfterStepWaitMs);
}

bool ScheduleServiceObject::SendRecCommand(bool start) {
    UtilValues params(0, 0, kHandleNewValue);
    params.PutValue("/command", UtilValue(start ? "recStart" : "recStop"));
    // A stop carries the command alone; the rate and the period belong to a start.
    if (start) {
        params.PutValue("/frameRate", UtilValue(m_frameRate));
        params.PutValue("/period", UtilValue(kRecPeriodSeconds));
    }
    const bool accepted = m_recClient.ExecuteControl(params, kSessionDefault);
    // A failed start leaves the keep-alive due, so that the next check in state 3 tries again.
    if (start) m_startDue = !accepted;
    // Only an accepted start moves the time from which the keep-alive counts; a refused one leaves
    // it as it was.
    if (start && accepted) m_lastRecStart = Now();
    return accepted;
}

bool ScheduleServiceObject::SendKeepCommand() {
    BaseTime now = Now();
    // After a start accepted at 12:00:00 the checks up to 11:59 minutes later than that are not
    // what counts, but the 300000 ms: at 12:04:55 the difference is 295000 and nothing is sent, at
    // 12:05:00 it is 300000 and the start is repeated. A start that failed skips this wait.
    if (!m_startDue && now.DiffMilliSecond(m_lastRecStart) < kKeepAliveMs) return true;
    if (SendRecCommand(true)) return true;
    m_log.Error(kKeepCode, "SendKeepCommand ", "Error");
    return false;
}

void ScheduleServiceObject::WriteEvent(bool start) {
    BaseTime now = Now();
    const BaseString stamp = now.GetString(kLocalStandard);
    UtilValues record(0, 0, kHandleNewValue);
    // Only a "rec" item gives its record a name.
    if (m_actionType == kActionRec) record.PutValue("/name", UtilValue(start ? "scheduleRecStart" : "scheduleRecStop"));
    record.PutValue("/targetNode", UtilValue(m_targetNode.c_str()));
    record.PutValue("/UTCTime", UtilValue(stamp));
    record.PutValue("/LocalTime", UtilValue(stamp));
    // Queued: a session still starting sends it once started, and it waits for no reply.
    m_eventClient.SetControl(record, kNoWait);
}

bool ScheduleServiceObject::EventClientStarted() const {
    // The pointer is tested before use, so a client without such a session counts as not started.
    const TarqClientSessionControlImp* session = TarqClientSessionControlImp::Of(m_eventClient);
    return session && session->IsStarted();
}

int ScheduleServiceObject::Message(TarqMessage&, int) {
    BaseLock lock(m_mutex);
    lock.Lock(kMessageCode, m_log, kClassName, "mutex timeout ");
    return 1;
}

int ScheduleServiceObject::Recv(TarqMessage& message, int) {
    BaseLock lock(m_mutex);
    // A lock not taken is only logged: the refusal is built from the message alone and reads
    // nothing of the item.
    if (!lock.Lock(kRecvCode)) m_log.LogValue(kLogError, kRecvTimeoutCode, kClassName, "mutexTimeout", lock.GetHolderCode());
    UtilValues request = message.GetValues();
    const std::string command = request.GetText("/command");
    request.PutValue("/command", UtilValue(ErrorCommand(command).c_str()));
    return TarqMessage::RET_ERROR;
}

bool ScheduleServiceObject::AddSession(int sessionNumber, const TarqServerSession& session, const char* interfaceName) {
    // The null test has to come first, as a std::string must not be built from a null pointer.
    if (!interfaceName || std::string(interfaceName) != kOwnInterface) return false;
    return TarqServiceObjectImp::AddSession(sessionNumber, session, interfaceName);
}

UtilValue ScheduleServiceObject::GetValue(const char* name) {
    BaseLock lock(m_mutex);
    // The call may wait here while a step holds the mutex for the recording client's reply. The
    // bool false lets the caller tell a lock not taken from the number 0 of an unknown name.
    if (!lock.Lock(kGetValueCode, m_log, kClassName, "mutex timeout ")) return UtilValue(false);
    if (name && std::string(name) == "targetNodeName") return UtilValue(m_targetNode.c_str());
    return UtilValue(0);
}
