#pragma once

#include "framework/server/TarqServiceApplication.h"

// The application object of tarq.user: it registers the common server session (index 0 of the
// server-session table), the authorisation object UserServiceObjectUserCtrl (index 0 of the
// service-object table) and UserServiceObjectManager (index 0 of the manager table). Start hands
// over to the manager with "tarq.user" and answers its result; Stop stops the manager.
class UserService : public TarqServiceApplication {
public:
    UserService();

    // For TarqServiceEntry.
    static TarqService* Create();
};
