#pragma once

#include <string>

#include "framework/server/TarqServiceObjectManagerImp.h"

// The service-object manager of tarq.user: when the active settings' "/userList" has a child it
// makes the one authorisation object (index 0 of the service-object table) under the key
// "control.user:" + the service name + "[0]/user", found by interface and node; with an empty or
// missing list it makes none, so every START on "control.user" is refused, and the port opens
// all the same. A list filled in later needs a restart.
//
// At start, before the object is made: each file of the service's own configuration and
// settings layers (and the settings' backups) that its group or others may read is made the
// owner's only, as the list holds passwords (WARN per file narrowed, ERROR when it cannot be);
// each entry whose password is held in the plain rather than as a crypt form is reported once at
// WARN with its user's name ("PlainPassword(name)"), never its password.
//
// Stop first lets the authorisation object's delayed answers go, so that ending the connections
// does not wait for them.
class UserServiceObjectManager : public TarqServiceObjectManagerImp {
public:
    static constexpr int kUserCtrlIndex = 0;

    explicit UserServiceObjectManager(int argument);

    bool Stop() override;

protected:
    bool BeforeServiceObjects() override;
    bool CreateServiceObjects(UtilValues& active) override;

private:
    // The authorisation object's node: the service name + "[0]/user".
    std::string UserNode() const;
};
