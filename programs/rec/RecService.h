#pragma once

#include "framework/server/TarqServiceApplication.h"
#include "programs/rec/RecServiceTables.h"

// The application object of tarq.rec ("Korrin Tarq Rec"). It makes the program's three tables,
// then registers, in this order: the multi-stream buffer (whose thread starts at once and drives
// every recording object registered with it), the recording-object prototype, the common server
// session, RecServiceObjectManager, the record-file writer and the storage manager; then the
// program starts. Start hands "tarq.rec" and the port to the manager and answers its result;
// Stop stops the manager. Destruction unregisters in the reverse order, which deletes the
// bodies, and then the tables.
//
// Runs on the service-main and control-handler threads, one call at a time.
class RecService : private RecServiceTables, public TarqServiceApplication {
public:
    RecService();
    RecService(const RecService&) = delete;
    RecService& operator=(const RecService&) = delete;

    // For TarqServiceEntry.
    static TarqService* Create();
};
