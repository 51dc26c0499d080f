#pragma once

#include "framework/server/TarqServiceObjectManagerImp.h"

// The service-object manager of tarq.database.lm300: it makes the one TarqServiceObjectDatabase
// (index 0 of the service-object table, node id 1, so its set-up runs during the start) and
// registers it under the node "tarq.database.lm300[0]", which a session finds for any interface
// name (lookup by the node alone). A database object whose set-up failed stays registered.
class TarqServiceObjectManagerDatabase : public TarqServiceObjectManagerImp {
public:
    static constexpr int kDatabaseIndex = 0;

    explicit TarqServiceObjectManagerDatabase(int argument);

protected:
    bool CreateServiceObjects(UtilValues& active) override;
};
