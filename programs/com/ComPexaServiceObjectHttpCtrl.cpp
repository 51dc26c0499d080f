/*
 * Translates "GET" and "SET" requests into device query texts with numeric codes and hands them to
 * the connection owner for the unit. Recv either writes a reply straight into the request or
 * stores the request's command and name and starts the watch. From then on EndsWait and TimedOut
 * settle the outcome, both working from that one stored pair, so a single request is awaited at a
 * time. The text building keeps no object state; the pair is set only after a successful post,
 * while Recv holds the object's lock.
 */
#include "programs/com/ComPexaServiceObjectHttpCtrl.h"

#include <cstdint>
#include <initializer_list>
#include <new>
#include <string_view>
#include <vector>

#include "framework/base/BaseLock.h"
#include "framework/server/TarqReplyCommand.h"
#include "programs/com/ComPexaClientWndWin.h"

namespace {

constexpr const char* kClass = "ComPexaServiceObjectHttpCtrl";
constexpr int kBelowNormal = -1;
constexpr int kWithdraw = 0;
constexpr uint32_t kMinTimeoutMs = 5000;
constexpr uint32_t kMaxTimeoutMs = 30000;

// The "GET" names: the request text's start (the name follows), the code, and whether the
// request is answered as soon as it is posted.
struct GetRow {
    const char* name;
    const char* prefix;
    int code;
    bool atOnce;
};
// The posted text is the prefix plus the name, so "revision" becomes
// "param?system.software.revision" with code 2.
constexpr GetRow kGets[] = {
    {"model", "param?system.", 1, true},
    {"revision", "param?system.software.", 2, true},
    {"status", "param?system.", 3, false},
    {"setting", "param?system.", 4, true},
};

// The request texts' buffers of the "SET" kinds: a longer text is refused.
constexpr size_t kFindBuffer = 300;
constexpr size_t kCopyBuffer = 200;
constexpr size_t kPinBuffer = 200;
constexpr size_t kTitleBuffer = 100;
constexpr size_t kKeyBuffer = 100;

// A value the device's query can carry as it stands: a "&" or "#" would add to the query, a
// control byte end the request line.
bool Clean(const std::string& value) {
    for (const char c : value) {
        // Compared as unsigned: where char is signed, bytes from 0x80 up would be negative, fall
        // below 0x20 and make every UTF-8 text refused.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '&' || c == '#' || byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

// A "log" name becomes part of the request's path: letters, digits and "._()-" only.
bool LogName(const std::string& name) {
    for (const char c : name) {
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && std::string_view("._()-").find(c) == std::string_view::npos) return false;
    }
    return true;
}

// The parameters' texts in order ("" for a missing one); false when one is not clean.
bool Values(const UtilValues& request, std::initializer_list<const char*> names, std::vector<std::string>& values) {
    values.clear();
    // Stops at the first value refused, leaving the vector shorter than the list; callers must
    // return on false before they index it.
    for (const char* name : names) {
        values.emplace_back(request.GetText((std::string("/param/") + name).c_str()));
        if (!Clean(values.back())) return false;
    }
    return true;
}

// "&<key>=<value>" when the value is not empty.
std::string Optional(const char* key, const std::string& value) {
    return value.empty() ? std::string() : std::string("&") + key + "=" + value;
}

}  // namespace

ComPexaServiceObjectHttpCtrl::ComPexaServiceObjectHttpCtrl(int nodeId) : ComPexaServiceObjectReplyWatch(kClass, nodeId) {}

// The thread ends here, while this class's overrides and the pending strings still exist; in a
// base destructor they would already be gone.
ComPexaServiceObjectHttpCtrl::~ComPexaServiceObjectHttpCtrl() { EndThread(); }

TarqServiceObject* ComPexaServiceObjectHttpCtrl::NewInstance(int nodeId) {
    return new (std::nothrow) ComPexaServiceObjectHttpCtrl(nodeId);
}

void ComPexaServiceObjectHttpCtrl::SetUp() {
    m_thread.SetOwner(this, kClass);
    m_thread.SetPriority(kBelowNormal);
    ReadActiveNode();
}

void ComPexaServiceObjectHttpCtrl::ReadNode(UtilValues& active) {
    m_unitId = active.GetLong(active.GetId(m_nodeId, "id"), nullptr);
    // Read unsigned: a negative time-out counts as above the maximum.
    const auto timeout = static_cast<uint32_t>(active.GetLong(active.GetId(m_nodeId, "timeout"), nullptr));
    // Zero stays zero, 1 becomes 5000, 7000 is kept and 40000 becomes 30000; -5 reads as
    // 4294967291 and so also becomes 30000.
    m_replyTimeout = timeout == 0 ? 0 : timeout < kMinTimeoutMs ? kMinTimeoutMs : timeout > kMaxTimeoutMs ? kMaxTimeoutMs : timeout;
}

// Only builds the request; Recv posts it. The first matching branch decides, and an unknown name
// is refused. On false the post may be partly filled and must not be used.
bool ComPexaServiceObjectHttpCtrl::SetRequest(const UtilValues& request, const std::string& name, Post& post) {
    std::vector<std::string> v;
    if (name == "cameraTitle") {
        // Channel numbers count from 0 in the request and from 1 at the device: number 0 gives
        // "param?video.input(1).comment". Widening to 64 bits before adding 1 keeps the largest
        // 32-bit number from overflowing.
        post.text = "param?video.input(" + std::to_string(static_cast<int64_t>(request.GetLong("/param/number")) + 1) +
                    ").comment";
        post.code = 5;
        return post.text.size() < kTitleBuffer;
    }
    if (name == "key") {
        if (!Values(request, {"key"}, v)) return false;
        post.text = "param?app." + name + "=" + v[0];
        post.code = 10;
        return post.text.size() < kKeyBuffer;
    }
    // A substring test, so it catches every name holding "log" that the branches above have not
    // taken. The name itself goes into the text, hence the stricter check.
    if (name.find("log") != std::string::npos) {
        post.text = "param?system." + name;
        post.code = 6;
        post.resultName = request.GetText("/param/result");
        return LogName(name);
    }
    if (name == "find") {
        if (!Values(request, {"input", "trigger", "start", "end", "limit", "sort", "startId", "endId", "target",
                              "response"}, v)) {
            return false;
        }
        // The indexes follow the order of the names read above, so both must change together. A
        // start id wins over an end id: with "7" and "9" only "&startid=7" is sent, and with both
        // empty neither key appears.
        post.text = name + "?input=" + v[0] + "&trigger=" + v[1] + "&start=" + v[2] + "&end=" + v[3] + "&limit=" + v[4] +
                    "&sort=" + v[5] + (!v[6].empty() ? Optional("startid", v[6]) : Optional("endid", v[7])) +
                    Optional("target", v[8]) + "&response=" + v[9];
        post.code = 7;
        post.resultName = request.GetText("/param/result");
        // Recv then skips Wait, so a watch already running for an earlier request keeps its names
        // and its limit.
        post.wait = false;
        return post.text.size() < kFindBuffer;
    }
    if (name == "copy") {
        if (!Values(request, {"pseudo", "start", "end", "input", "trigger", "option"}, v)) return false;
        post.text = name + "?pseudo=" + v[0] + "&from=file&from.date.start=" + v[1] + "&from.date.end=" + v[2] +
                    "&from.encode=qd8&from.input=" + v[3] + "&from.event.trigger=" + v[4] + Optional("from.option", v[5]);
        post.code = 8;
        post.resultName = request.GetText("/param/result");
        // The slower tick stretches the limit fivefold, since each tick still counts as 100 ms: a
        // time-out of 5000 ms lasts about 25 seconds.
        if (v[0] == "on") post.periodMs = kPseudoCopyPeriodMs;
        return post.text.size() < kCopyBuffer;
    }
    if (name == "copyToDisc") {
        if (!Values(request, {"start", "end", "encode", "input", "trigger", "option"}, v)) return false;
        post.text = "copy?to=disc&from.date.start=" + v[0] + "&from.date.end=" + v[1] + "&from.encode=" + v[2] +
                    "&from.input=" + v[3] + "&from.event.trigger=" + v[4] + Optional("from.option", v[5]);
        post.code = 9;
        post.resultName = request.GetText("/param/result");
        return post.text.size() < kCopyBuffer;
    }
    if (name == "outputPin") {
        if (!Values(request, {"duration", "status"}, v)) return false;
        post.text = "param?peripheral.output_pin(6).pin(1).duration=" + v[0] +
                    "&peripheral.output_pin(6).pin(1).status=" + v[1];
        post.code = 11;
        return post.text.size() < kPinBuffer;
    }
    return false;
}

// Expects the object's lock to be held. The names are stored before the watch starts, and a later
// request overwrites those of an earlier one.
void ComPexaServiceObjectHttpCtrl::Wait(const std::string& command, const std::string& name, int periodMs) {
    m_pendingCommand = command;
    m_pendingName = name;
    StartWatch(periodMs);
}

int ComPexaServiceObjectHttpCtrl::Recv(TarqMessage& message, int) {
    const auto owner = ComPexaClientWndWin::Current();
    if (!owner) return 0;
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, "Recv")) return 0;
    const UtilValues request = message.GetValues();
    const std::string command = request.GetText("/command");
    const std::string name = request.GetText("/param/name");
    UtilValues reply(0, 0, kHandleNewValue);
    reply.PutValue("/interface", UtilValue(kInterface));
    if (command == "START" || command == "STOP") {
        m_log.Debug(request.GetLong("/header/session"), kClass, command.c_str());
        reply.PutValue("/command", UtilValue(OkCommand(command).c_str()));
    } else if (command == "GET" || command == "SET") {
        bool ok = false;
        if (command == "GET") {
            for (const GetRow& row : kGets) {
                if (name != row.name) continue;
                if (!row.atOnce) m_log.Debug(m_unitId, kClass, "GET status");
                // Any result but 0 means the request was not posted; leaving the loop with ok
                // still false produces the error reply below.
                if (owner->SendHttp(m_unitId, row.prefix + name, row.code, "") != 0) break;
                if (!row.atOnce) {
                    Wait(command, name, kWatchPeriodMs);
                    return TarqMessage::RET_NO_REPLY;
                }
                ok = true;
            }
        } else {
            Post post;
            if (SetRequest(request, name, post) && owner->SendHttp(m_unitId, post.text, post.code, post.resultName) == 0) {
                // Set after the post but under the same lock, so an answer that has to take this
                // lock cannot be compared before the names are in place.
                if (post.wait) Wait(command, name, post.periodMs);
                return TarqMessage::RET_NO_REPLY;
            }
        }
        // A "SET" gets here only when it was refused or could not be posted, so its reply is an
        // error; only a "GET" answered at once arrives with ok true.
        reply.PutValue("/command", UtilValue(ReplyCommand(ok, command).c_str()));
        reply.PutValue("/param/name", UtilValue(name.c_str()));
    }
    SetReply(message, reply, command);
    return TarqMessage::RET_OK;
}

bool ComPexaServiceObjectHttpCtrl::EndsWait(const TarqMessage& answer) {
    const std::string name = answer.GetValues().GetText("/param/name");
    // A request for "syslog.1", say, is also ended by an answer named plain "log".
    const bool log = name == "log" && m_pendingName.find("log") != std::string::npos;
    // The empty check comes first, as an answer without a name would otherwise equal an empty
    // pending name. Clearing the pair below means a repeated answer ends nothing.
    if (m_pendingName.empty() || (name != m_pendingName && !log)) return false;
    m_pendingCommand.clear();
    m_pendingName.clear();
    return true;
}

bool ComPexaServiceObjectHttpCtrl::TimedOut(TarqMessage& error) {
    // Returns before the withdrawal, so with a time-out of 0 the request stays with the unit.
    if (m_replyTimeout == 0) return false;
    // Without a connection owner there is nothing to withdraw from, but the error is still filled
    // in.
    if (const auto owner = ComPexaClientWndWin::Current()) owner->SendHttp(m_unitId, "", kWithdraw, "");
    UtilValues values = error.GetValues();
    values.PutValue("/interface", UtilValue(kInterface));
    values.PutValue("/command", UtilValue(ErrorCommand(m_pendingCommand).c_str()));
    values.PutValue("/param/name", UtilValue(m_pendingName.c_str()));
    return true;
}
