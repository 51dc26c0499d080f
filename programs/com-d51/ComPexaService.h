#pragma once

#include "framework/server/TarqServiceApplication.h"

namespace kq_d51 {

// The application object of tarq.com.kq-d51: it registers the common server session (index 0
// of the server-session table), the program's service objects at their fixed indexes of the
// service-object table (ComPexaServiceObjectManager names them; an index without its class stays
// empty) and ComPexaServiceObjectManager (index 0 of the manager table). Start hands over to the
// manager with "tarq.com.kq-d51" and answers its result; Stop stops the manager.
class ComPexaService : public TarqServiceApplication {
public:
    ComPexaService();

    // For TarqServiceEntry.
    static TarqService* Create();
};

}  // namespace kq_d51
