#pragma once

#include "framework/server/TarqServiceApplication.h"

// The application object of tarq.database.lm300 ("Korrin Tarq LM300 Database"): it registers the
// common server session (index 0 of the server-session table), TarqServiceObjectDatabase (index
// 0 of the service-object table) and TarqServiceObjectManagerDatabase, whose Start makes the
// database object and opens the listening port; a refused port fails the start.
class TarqServiceDatabase : public TarqServiceApplication {
public:
    TarqServiceDatabase();

    // For TarqServiceEntry.
    static TarqService* Create();
};
