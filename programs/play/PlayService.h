#pragma once

#include "framework/server/TarqServiceApplication.h"

// The application object of tarq.play: it registers the common server session (index 0 of the
// server-session table), the playback object PlayServiceObject (index 0 of the service-object
// table), the recording inspector (index 1, before the manager, whose constructor makes its
// instance) and PlayServiceObjectManager (index 0 of the manager table). Start hands over to the
// manager with "tarq.play" and answers its result; Stop stops the manager.
class PlayService : public TarqServiceApplication {
public:
    PlayService();

    // For TarqServiceEntry.
    static TarqService* Create();
};
