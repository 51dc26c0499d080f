#pragma once

#include "framework/server/TarqServiceApplication.h"

// The application object of tarq.schedule: registers ScheduleServiceObject (index 0 of the
// service-object table), the common server session (index 0 of the server-session table) and
// ScheduleServiceObjectManager (index 0 of the manager table), in this order; Start and Stop
// hand over to the manager.
class ScheduleService : public TarqServiceApplication {
public:
    ScheduleService();

    // For TarqServiceEntry.
    static TarqService* Create();
};
