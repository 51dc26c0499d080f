#include "programs/user/UserServiceObjectUserCtrl.h"

#include <new>

#include "framework/base/BaseLock.h"
#include "framework/server/TarqServiceObjectManager.h"

namespace {

constexpr int kTreeCode = 0;
constexpr const char* kClass = "UserServiceObjectUserCtrl";
constexpr const char* kAuthorization = "authorization";

}  // namespace

UserServiceObjectUserCtrl::UserServiceObjectUserCtrl(int nodeId) : TarqServiceObjectImp(kClass, nodeId) {}

TarqServiceObject* UserServiceObjectUserCtrl::NewInstance(int nodeId) {
    return new (std::nothrow) UserServiceObjectUserCtrl(nodeId);
}

bool UserServiceObjectUserCtrl::Init(int nodeId) {
    m_nodeId = nodeId;
    return true;
}

int UserServiceObjectUserCtrl::Recv(TarqMessage& message, int) {
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, "Recv")) return 0;
    const UtilValues request = message.GetValues();
    const std::string command = request.GetText("/command");
    if (command == "START" || command == "STOP")
        m_log.Debug(request.GetLong("/header/session"), kClass, command.c_str());

    UtilValues reply(0, 0, kHandleNewValue);
    reply.PutValue("/interface", UtilValue(kInterface));
    if (command == "START" || command == "STOP") {
        reply.PutValue("/command", UtilValue(("OK." + command).c_str()));
    } else if (command == "EXECUTE") {
        const std::string requested = request.GetText("/param/command");
        reply.PutValue("/command", UtilValue(Authorize(request, requested) ? "OK.EXECUTE" : "ERROR.EXECUTE"));
        reply.PutValue("/param/name", UtilValue(requested.c_str()));
    }
    SetReply(message, reply, command);
    return TarqMessage::RET_OK;
}

bool UserServiceObjectUserCtrl::Authorize(const UtilValues& request, const std::string& command) {
    const std::string name = request.GetText("/param/name");
    const std::string password = request.GetText("/param/password");
    UtilValues active(0, 0, kHandleNull);
    active.Assign(TarqServiceObjectManager().GetActiveConfig());
    if (!active.IsValid()) {
        m_log.Fatal(0, kClass, "GetActivePropertyInstance");
        return false;
    }
    if (!active.Lock(kTreeCode)) return false;
    bool authorized = false;
    if (command == kAuthorization) {
        authorized = m_list.Find(active, name, password) >= 0;
        const std::string shown = BaseLog::Escaped(name.c_str());
        if (authorized)
            m_log.Info(0, "UserServiceObjectUserCtrl.Recv", ("Authorization Success(" + shown + ")").c_str());
        else
            m_log.Warn(0, "/string/service/user/authError", ("AuthorizationError(" + shown + ")").c_str(), 0);
    }
    active.Unlock(kTreeCode);
    return authorized;
}
