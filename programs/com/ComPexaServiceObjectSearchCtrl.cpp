#include "programs/com/ComPexaServiceObjectSearchCtrl.h"

#include <new>
#include <string>

#include "framework/base/BaseLock.h"
#include "framework/server/TarqReplyCommand.h"
#include "framework/values/UtilValueConvert.h"
#include "platform/Socket.h"
#include "programs/com/ComPexaClientWndWin.h"

namespace {

constexpr const char* kClass = "ComPexaServiceObjectSearchCtrl";
constexpr const char* kQuery = "param?system.model";
constexpr int kModelQuery = 3;
constexpr int kWithdraw = 0;
constexpr int kLockCode = 0;
constexpr int kBelowNormal = -1;

// Only the plain dotted form "a.b.c.d" names a device: the address reaches the connect and the
// request's "Host:" line, so nothing may ride along with it.
bool DottedIPv4(const std::string& text) {
    const auto ip = platform::ParseIPv4(text);
    return ip && platform::FormatIPv4(*ip) == text;
}

// The time limit of a query: seconds as atoi reads them (saturated to 32 bits); an empty text
// gives the default, anything above the maximum (a negative number among them) the maximum.
uint32_t TimeoutMs(const std::string& text) {
    if (text.empty()) return ComPexaServiceObjectSearchCtrl::kDefaultTimeoutMs;
    const int64_t ms = static_cast<int64_t>(util_value::TextToLong(text.c_str())) * 1000;
    if (ms < 0 || ms > ComPexaServiceObjectSearchCtrl::kMaxTimeoutMs) return ComPexaServiceObjectSearchCtrl::kMaxTimeoutMs;
    return static_cast<uint32_t>(ms);
}

// A reply on the interface: the command, when given, and the name, when given.
UtilValues Reply(const char* command = nullptr, const char* name = nullptr) {
    UtilValues reply(0, 0, kHandleNewValue);
    reply.PutValue("/interface", UtilValue(ComPexaServiceObjectSearchCtrl::kInterface));
    if (command != nullptr) reply.PutValue("/command", UtilValue(command));
    if (name != nullptr) reply.PutValue("/param/name", UtilValue(name));
    return reply;
}

}  // namespace

ComPexaServiceObjectSearchCtrl::ComPexaServiceObjectSearchCtrl(int nodeId) : ComPexaServiceObjectReplyWatch(kClass, nodeId) {
    Init(nodeId);
}

ComPexaServiceObjectSearchCtrl::~ComPexaServiceObjectSearchCtrl() { EndThread(); }

TarqServiceObject* ComPexaServiceObjectSearchCtrl::NewInstance(int nodeId) {
    return new (std::nothrow) ComPexaServiceObjectSearchCtrl(nodeId);
}

bool ComPexaServiceObjectSearchCtrl::Init(int nodeId) {
    m_nodeId = nodeId;
    m_thread.SetOwner(this, kClass);
    m_thread.SetPriority(kBelowNormal);
    return true;
}

bool ComPexaServiceObjectSearchCtrl::Start() { return true; }

bool ComPexaServiceObjectSearchCtrl::SetValue(const char*, const UtilValue&) {
    BaseLock lock(m_mutex);
    return lock.Lock(kLockCode);
}

int ComPexaServiceObjectSearchCtrl::Recv(TarqMessage& message, int) {
    const UtilValues request = message.GetValues();
    const std::string command = request.GetText("/command");
    const auto owner = ComPexaClientWndWin::Current();
    if (!owner) return 0;
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, "Recv")) return 0;
    UtilValues reply = Reply();
    if (command == "START" || command == "STOP") {
        m_log.Debug(request.GetLong("/header/session"), kClass, command.c_str());
        reply = Reply(OkCommand(command).c_str());
    } else if (command == "SET") {
        const std::string name = request.GetText("/param/name");
        reply = Reply("ERROR.SET", name.c_str());
        const std::string address = request.GetText("/param/ipAddress");
        if (name == "status" && DottedIPv4(address)) {
            const int port = request.GetLong("/param/httpPort");
            const int posted = owner->SendSearchHttp(kQuery, address, request.GetText("/param/userName"),
                                                     request.GetText("/param/password"), kModelQuery,
                                                     port == -1 ? 0 : port);
            if (posted == 0) {
                m_replyTimeout = TimeoutMs(request.GetText("/param/timeout"));
                StartWatch();
                return TarqMessage::RET_NO_REPLY;
            }
        }
    }
    SetReply(message, reply, command);
    return TarqMessage::RET_OK;
}

bool ComPexaServiceObjectSearchCtrl::EndsWait(const TarqMessage&) { return true; }

bool ComPexaServiceObjectSearchCtrl::TimedOut(TarqMessage& error) {
    // Withdrawn before the error goes out, so that a peer that asks again at once is served.
    if (const auto owner = ComPexaClientWndWin::Current()) owner->SendSearchHttp("", "", "", "", kWithdraw, 0);
    error.SetValues(Reply("ERROR.SET", "status"));
    return true;
}
