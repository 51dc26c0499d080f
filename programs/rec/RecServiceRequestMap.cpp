/*
 * Answers GET, SET and EXECUTE for the sessions' record requests and works out from them whether
 * and how fast the channel records. Answer locks the map, finds the session's status and passes it
 * to AnswerGet, which writes the asked value into the message, or to AnswerChange, which applies
 * the parameters one after another. The channel's mode and rate are computed anew on each question
 * by walking the statuses, whose GetMode also ends requests that have outlived their period. A
 * session has to be added before it can get anything but an error.
 */
#include "programs/rec/RecServiceRequestMap.h"

#include <optional>

#include "framework/base/BaseLock.h"
#include "framework/server/TarqReplyCommand.h"
#include "framework/server/TarqServiceObjectImp.h"

namespace {

constexpr int kMapCode = 0;
constexpr int kDone = 1;
// Negative rates mean one frame every n seconds, so the accepted range runs from one frame a
// minute (-60) up to 30 frames a second.
constexpr int kSlowestRate = -60;
constexpr int kFastestRate = 30;
constexpr int kShortestPeriodS = 10;
constexpr int kLongestPeriodS = 3600;

// A parameter's text form (a bool reads "true" or "false"); nullopt when it is absent.
std::optional<std::string> TextParam(const UtilValues& values, const char* path) {
    if (values.GetId(path) < 0) return std::nullopt;
    return values.GetValue(path).GetString().ToStdString();
}

// A parameter's long form (a numeric text is converted); nullopt when it is absent.
std::optional<int> LongParam(const UtilValues& values, const char* path) {
    if (values.GetId(path) < 0) return std::nullopt;
    return values.GetValue(path).GetLong();
}

// The reply that replaces the request's parameters: "/interface" copied, "/command" given.
int ReplaceBy(TarqMessage& request, const std::string& requestCommand, const char* replyCommand, int answer) {
    const UtilValues values = request.GetValues();
    UtilValues reply(0, 0, kHandleNewValue);
    reply.PutValue("/interface", values.GetValue("/interface"));
    if (replyCommand) reply.PutValue("/command", UtilValue(replyCommand));
    TarqServiceObjectImp::SetReply(request, reply, requestCommand);
    return answer;
}

const char* OnOff(bool on) { return on ? "on" : "off"; }
const char* TrueFalse(bool value) { return value ? "true" : "false"; }

}  // namespace

RecServiceRequestMap::RecServiceRequestMap() { m_log.SetName("RecServiceRequestMap"); }

bool RecServiceRequestMap::IsRequestRate(int rate) {
    // Zero lies between the bounds but is shut out on its own, since the channel rate uses 0 for
    // not recording.
    return rate != 0 && rate >= kSlowestRate && rate <= kFastestRate;
}

bool RecServiceRequestMap::IsRequestPeriod(int seconds) {
    return seconds >= kShortestPeriodS && seconds <= kLongestPeriodS;
}

bool RecServiceRequestMap::Add(int sessionNumber) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kMapCode, m_log, "RecServiceRequestMap::Add")) return false;
    // A second Add for the same number keeps the existing request with its settings and still
    // returns true.
    if (!m_statuses.count(sessionNumber)) m_statuses.emplace(sessionNumber, std::make_unique<RecServiceRequestStatus>());
    return true;
}

bool RecServiceRequestMap::Remove(int sessionNumber) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kMapCode, m_log, "RecServiceRequestMap::Remove")) return false;
    m_statuses.erase(sessionNumber);
    return true;
}

void RecServiceRequestMap::Clear() {
    BaseLock lock(m_mutex);
    if (lock.Lock(kMapCode, m_log, "RecServiceRequestMap::Clear")) m_statuses.clear();
}

RecServiceRequestStatus* RecServiceRequestMap::Find(int sessionNumber) {
    const auto found = m_statuses.find(sessionNumber);
    return found == m_statuses.end() ? nullptr : found->second.get();
}

bool RecServiceRequestMap::IsChannelRecording(int constantRate) {
    // A non-zero constant rate settles the answer without the lock or a look at the sessions.
    if (constantRate != 0) return true;
    BaseLock lock(m_mutex);
    if (!lock.Lock(kMapCode, m_log, "RecServiceRequestMap::IsChannelRecording")) return false;
    for (auto& [number, status] : m_statuses) {
        bool on = false;
        if (status->GetMode(on) == kDone && on) return true;
    }
    return false;
}

int RecServiceRequestMap::GetChannelFrameRate(int constantRate) {
    // Starts empty rather than at 0, because 0 would beat every negative rate: with only -5 and
    // -10 on, the result has to be -5.
    std::optional<int> highest;
    if (constantRate != 0) highest = constantRate;
    BaseLock lock(m_mutex);
    if (!lock.Lock(kMapCode, m_log, "RecServiceRequestMap::GetChannelFrameRate")) return highest.value_or(0);
    for (auto& [number, status] : m_statuses) {
        bool on = false;
        int rate = 0;
        // GetMode comes first since it switches off a request that has outlived its period, whose
        // rate must no longer count.
        if (status->GetMode(on) != kDone || !on || status->GetFrameRate(rate) != kDone || rate == 0) continue;
        if (!highest || rate > *highest) highest = rate;
    }
    return highest.value_or(0);
}

bool RecServiceRequestMap::IsPreRecordStartPending() {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kMapCode, m_log, "RecServiceRequestMap::IsPreRecordStartPending")) return false;
    for (auto& [number, status] : m_statuses) {
        bool pending = false;
        // The mode plays no part, so a start stays pending after its request was switched off or
        // lapsed, until ClearPreRecordStarts.
        if (status->GetPreRecordStart(pending) == kDone && pending) return true;
    }
    return false;
}

void RecServiceRequestMap::ClearPreRecordStarts() {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kMapCode, m_log, "RecServiceRequestMap::ClearPreRecordStarts")) return;
    for (auto& [number, status] : m_statuses) {
        bool pending = false;
        if (status->GetPreRecordStart(pending) == kDone && pending) status->ClearPreRecordStart();
    }
}

int RecServiceRequestMap::Answer(TarqMessage& request, const std::string& command, int constantRate) {
    const UtilValues values = request.GetValues();
    const int sessionNumber = values.GetLong("/header/session");
    // Held until the answer is finished: Remove and Clear need the same mutex, so the status
    // pointer from Find stays valid throughout.
    BaseLock lock(m_mutex);
    // An unknown session and a lock timeout both end as a null status and get the same error
    // reply.
    RecServiceRequestStatus* status =
        lock.Lock(kMapCode, m_log, "RecServiceRequestMap::Answer") ? Find(sessionNumber) : nullptr;
    if (command == "GET") {
        if (!status) return ReplaceBy(request, command, "ERROR.GET", TarqMessage::RET_ERROR);
        return AnswerGet(request, *status, constantRate);
    }
    if (!status) {
        UtilValues values = request.GetValues();
        values.PutValue("/command", UtilValue(ErrorCommand(command).c_str()));
        return TarqMessage::RET_ERROR;
    }
    return AnswerChange(request, command, *status);
}

int RecServiceRequestMap::AnswerGet(TarqMessage& request, RecServiceRequestStatus& status, int constantRate) {
    UtilValues values = request.GetValues();
    // An absent name compares unequal to every text below, so it ends with read still false, just
    // like an unknown name.
    const std::optional<std::string> name = TextParam(values, "/param/name");
    UtilValue value;
    bool read = false;
    if (name == "mode") {
        bool on = false;
        read = status.GetMode(on) == kDone;
        value = UtilValue(OnOff(on));
    } else if (name == "stopForce") {
        read = true;
        value = UtilValue(TrueFalse(false));
    } else if (name == "frameRate") {
        int rate = 0;
        read = status.GetFrameRate(rate) == kDone;
        value = UtilValue(rate);
    } else if (name == "period") {
        int seconds = 0;
        read = status.GetPeriod(seconds) == kDone;
        value = UtilValue(seconds);
    } else if (name == "preRecord") {
        bool preRecord = false;
        read = status.GetPreRecord(preRecord) == kDone;
        value = UtilValue(TrueFalse(preRecord));
    } else if (name == "channelMode") {
        read = true;
        // Takes m_mutex a second time on the thread that already holds it through Answer, so the
        // mutex has to allow re-entry; the same goes for the channel frame rate below.
        value = UtilValue(OnOff(IsChannelRecording(constantRate)));
    } else if (name == "channelFrameRate") {
        read = true;
        value = UtilValue(GetChannelFrameRate(constantRate));
    } else if (name == "constRecFrameRate") {
        read = true;
        value = UtilValue(constantRate);
    }
    if (!read) return ReplaceBy(request, "GET", "ERROR.GET", TarqMessage::RET_ERROR);
    values.PutValue("/param/name", UtilValue(name->c_str()));
    values.PutValue("/param/value", value);
    values.PutValue("/command", UtilValue("OK.GET"));
    return TarqMessage::RET_OK;
}

int RecServiceRequestMap::AnswerChange(TarqMessage& request, const std::string& command,
                                       RecServiceRequestStatus& status) {
    UtilValues values = request.GetValues();
    const bool execute = command == "EXECUTE";
    bool applied = true;
    // Handled before the mode, because SetModeOn looks at the pre-record setting: a single request
    // with preRecord true and a start leaves a pre-record start pending.
    if (const std::optional<std::string> preRecord = TextParam(values, "/param/preRecord")) {
        applied = (*preRecord == "true" || *preRecord == "false") && status.SetPreRecord(*preRecord == "true") == kDone;
    }
    // EXECUTE and SET use separate words for the same change, recStart and recStop against on and
    // off, and each refuses the other's words.
    if (const std::optional<std::string> mode = TextParam(values, execute ? "/param/command" : "/param/mode");
        applied && mode) {
        const char* on = execute ? "recStart" : "on";
        const char* off = execute ? "recStop" : "off";
        if (*mode == on)
            applied = status.SetModeOn() == kDone;
        else if (*mode == off)
            applied = status.SetModeOff() == kDone;
        else
            applied = false;
    }
    if (const std::optional<int> rate = LongParam(values, "/param/frameRate"); applied && rate) {
        applied = IsRequestRate(*rate) && status.SetFrameRate(*rate) == kDone;
    }
    // Can follow the start, since the lapse is computed from the period on each read: recStart
    // with period 60 runs for 60 s even if 10 was stored before.
    if (const std::optional<int> period = LongParam(values, "/param/period"); applied && period) {
        applied = IsRequestPeriod(*period) && status.SetPeriod(*period) == kDone;
    }
    // Only the command word changes on a refusal, so the request's parameters stay in the message;
    // on success ReplaceBy drops them.
    if (!applied) {
        values.PutValue("/command", UtilValue(ErrorCommand(command).c_str()));
        return TarqMessage::RET_ERROR;
    }
    return ReplaceBy(request, command, OkCommand(command).c_str(), TarqMessage::RET_OK);
}
