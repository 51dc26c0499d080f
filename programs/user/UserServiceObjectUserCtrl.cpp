/*
 * Answers the requests on "control.user" and slows down repeated refusals. Recv builds the reply
 * under the object's lock and calls Authorize, which checks the pair against the active settings
 * and lets the throttle set the delay. The wait follows once both the object's lock and the tree's
 * lock are released. It uses a mutex of its own, so Stop can end it without the object's lock.
 */
#include "programs/user/UserServiceObjectUserCtrl.h"

#include <chrono>
#include <new>

#include "framework/base/BaseLock.h"
#include "framework/base/UtilSystemInfo.h"
#include "framework/server/TarqReplyCommand.h"
#include "framework/server/TarqServiceObjectManager.h"
#include "framework/transport/TarqServerSessionManager.h"
#include "platform/Clock.h"
#include "platform/Socket.h"

namespace {

constexpr int kTreeCode = 0;
constexpr const char* kClass = "UserServiceObjectUserCtrl";
constexpr const char* kAuthorization = "authorization";
constexpr const char* kAuthError = "/string/service/user/authError";

UserLoginThrottle::Tuning ReadTuning() {
    UtilSystemInfo system;
    UserLoginThrottle::Tuning tuning;
    tuning.failuresBeforeDelay = system.GetConfValue("UserServiceObjectUserCtrl.failuresBeforeDelay",
                                                     tuning.failuresBeforeDelay, 1, 1000);
    tuning.delayMs = system.GetConfValue("UserServiceObjectUserCtrl.failureDelay", tuning.delayMs, 1, 600000);
    // The delay just read is the lower limit, so the bound cannot be configured below it: a
    // failureDelay of 5000 allows 5000 to 600000.
    tuning.delayMaxMs =
        system.GetConfValue("UserServiceObjectUserCtrl.failureDelayMax", tuning.delayMaxMs, tuning.delayMs, 600000);
    return tuning;
}

}  // namespace

UserServiceObjectUserCtrl::UserServiceObjectUserCtrl(int nodeId) : TarqServiceObjectImp(kClass, nodeId) {}

TarqServiceObject* UserServiceObjectUserCtrl::NewInstance(int nodeId) {
    return new (std::nothrow) UserServiceObjectUserCtrl(nodeId);
}

bool UserServiceObjectUserCtrl::Init(int nodeId) {
    m_nodeId = nodeId;
    const UserLoginThrottle::Tuning tuning = ReadTuning();
    BaseLock lock(m_mutex);
    // Replacing the throttle drops the refusals counted before; on a lock time-out the old one
    // stays in use.
    if (TakeLock(lock, "Init")) m_throttle = UserLoginThrottle(tuning);
    std::lock_guard<std::mutex> wait(m_waitMutex);
    // Clears what an earlier Stop set, otherwise a restarted object would answer without any
    // delay.
    m_stopping = false;
    return true;
}

bool UserServiceObjectUserCtrl::Stop() {
    {
        // The flag changes under the mutex of the wait, so a thread that has just tested it and is
        // about to sleep cannot miss the wake-up.
        std::lock_guard<std::mutex> wait(m_waitMutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    return true;
}

void UserServiceObjectUserCtrl::WaitBeforeAnswer(int delayMs) {
    if (delayMs <= 0) return;
    std::unique_lock<std::mutex> wait(m_waitMutex);
    // The predicate sends a spurious wake-up back to waiting, and lets a call made after Stop
    // return at once.
    m_wake.wait_for(wait, std::chrono::milliseconds(delayMs), [this] { return m_stopping; });
}

int UserServiceObjectUserCtrl::Recv(TarqMessage& message, int) {
    // Stays 0 unless Authorize records an authorisation, so START, STOP and other commands are
    // answered without waiting.
    int delayMs = 0;
    {
        BaseLock lock(m_mutex);
        if (!TakeLock(lock, "Recv")) return 0;
        const UtilValues request = message.GetValues();
        const std::string command = request.GetText("/command");
        if (command == "START" || command == "STOP")
            m_log.Debug(request.GetLong("/header/session"), kClass, command.c_str());

        UtilValues reply(0, 0, kHandleNewValue);
        reply.PutValue("/interface", UtilValue(kInterface));
        if (command == "START" || command == "STOP") {
            reply.PutValue("/command", UtilValue(OkCommand(command).c_str()));
        } else if (command == "EXECUTE") {
            const std::string requested = request.GetText("/param/command");
            const bool authorized = Authorize(request, requested, delayMs);
            reply.PutValue("/command", UtilValue(authorized ? "OK.EXECUTE" : "ERROR.EXECUTE"));
            reply.PutValue("/param/name", UtilValue(requested.c_str()));
        }
        SetReply(message, reply, command);
    }
    // Outside the lock: a delayed answer holds up its own connection only.
    WaitBeforeAnswer(delayMs);
    return TarqMessage::RET_OK;
}

// Must be called with m_mutex held, as it uses m_list and m_throttle.
bool UserServiceObjectUserCtrl::Authorize(const UtilValues& request, const std::string& command, int& delayMs) {
    const std::string name = request.GetText("/param/name");
    const std::string password = request.GetText("/param/password");
    UtilValues active(0, 0, kHandleNull);
    active.Assign(TarqServiceObjectManager().GetActiveConfig());
    if (!active.IsValid()) {
        m_log.Fatal(0, kClass, "GetActivePropertyInstance");
        return false;
    }
    // Leaving here records nothing with the throttle: the request is refused, but without a delay
    // or a count against the name.
    if (!active.Lock(kTreeCode)) return false;
    bool authorized = false;
    if (command == kAuthorization) {
        // Find gives a position, so 0 is a match as well.
        authorized = m_list.Find(active, name, password) >= 0;
        // Stays 0 if no address is filled in, and such requests then share one address record.
        uint32_t address = 0;
        TarqServerSessionManager().GetPeerAddress(static_cast<int>(request.GetLong("/header/session")), address);
        // Successes are recorded too, because they clear the name's refusals. With the defaults,
        // three refusals are answered at once, then the waits run 1000, 2000, 4000, 8000 and 16000
        // ms and stay at 30000.
        const UserLoginThrottle::Outcome outcome = m_throttle.Record(name, address, authorized, platform::TickCount());
        delayMs = outcome.delayMs;
        // The name comes from the request, so its control bytes are escaped before it enters a log
        // line.
        const std::string shown = BaseLog::Escaped(name.c_str());
        if (authorized)
            m_log.Info(0, "UserServiceObjectUserCtrl.Recv", ("Authorization Success(" + shown + ")").c_str());
        else if (outcome.logRefusal)
            m_log.Warn(0, kAuthError, ("AuthorizationError(" + shown + ")").c_str(), 0);
        if (outcome.summaryCount > 0)
            m_log.Warn(0, kAuthError,
                       ("AuthorizationErrors delayed(" + std::to_string(outcome.summaryCount) + ", last " + shown +
                        " from " + platform::FormatIPv4(address) + ", " + std::to_string(delayMs) + " ms)")
                           .c_str(),
                       outcome.summaryCount);
    }
    // Every path after the lock was taken comes through here; a return added above would leave the
    // tree locked.
    active.Unlock(kTreeCode);
    return authorized;
}
