#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "framework/server/TarqServiceObjectImp.h"
#include "framework/values/UtilValues.h"
#include "programs/user/UserList.h"
#include "programs/user/UserLoginThrottle.h"

// The authorisation object of tarq.user, "control.user" at "tarq.user[0]/user": EXECUTE with
// "/param/command" "authorization" answers "OK.EXECUTE" when "/param/name" and "/param/password"
// belong to an entry of the active settings' "/userList" (UserList: the first match wins, exact
// names, plain or crypt-form passwords in constant time), else "ERROR.EXECUTE"; both carry
// "/param/name" = the request's "/param/command". START and STOP answer "OK." + the command; any
// other command is answered with "/interface" alone, which goes out as "ERROR." + the command.
//
// The list is consulted at every request, under the active tree's lock, so a change of the
// settings counts from the next request (UserList reads it again only when the tree changed).
// A success is logged at INFO ("Authorization Success(name)"), a refusal at WARN with
// "/string/service/user/authError" ("AuthorizationError(name)"), the name's control bytes
// escaped; no password, received or stored, reaches a log entry or a reply.
//
// Guessing is slowed (UserLoginThrottle, by name and by the session's client address): a delayed
// answer waits on the request's parser thread after the object's lock is let go, so that other
// clients are answered meanwhile; delayed refusals are logged as one summary line
// ("AuthorizationErrors delayed(...)") per interval instead of one line each. Tuning values
// "UserServiceObjectUserCtrl.failuresBeforeDelay" (default 3), ".failureDelay" (ms, default 1000)
// and ".failureDelayMax" (ms, default 30000), read at Init. Stop ends the waits at once.
//
// Requests come on the connections' parser threads; the object's lock serialises them (a lock
// time-out: "mutex timeout" at DEBUG, no reply). No thread of its own.
class UserServiceObjectUserCtrl : public TarqServiceObjectImp {
public:
    static constexpr const char* kInterface = "control.user";

    explicit UserServiceObjectUserCtrl(int nodeId);
    TarqServiceObject* NewInstance(int nodeId) override;

    // 1 with the reply written into the message; 0 when the object's lock is not taken.
    int Recv(TarqMessage& message, int argument) override;
    // Lets every delayed answer go at once, and the later ones without delay; true.
    bool Stop() override;

protected:
    // Stores the node id and reads the delay's tuning values; true, also for 0.
    bool Init(int nodeId) override;

private:
    // Whether the request's pair belongs to the list; logs the outcome of an authorisation and
    // sets how long its answer waits.
    bool Authorize(const UtilValues& request, const std::string& command, int& delayMs);
    // Waits the delay, or until Stop.
    void WaitBeforeAnswer(int delayMs);

    // The user list as last read; used under m_mutex and the tree's lock.
    UserList m_list;
    // Under m_mutex.
    UserLoginThrottle m_throttle{UserLoginThrottle::Tuning{}};
    std::mutex m_waitMutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
};
