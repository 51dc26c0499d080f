/*
 * Hands the base application its name and the three prototypes with their table indexes. Create
 * uses the non-throwing new, so a failed allocation gives a null pointer that the caller must
 * expect.
 */
#include "programs/database/TarqServiceDatabase.h"

#include <new>

#include "framework/server/TarqServerSessionCommon.h"
#include "programs/database/TarqServiceObjectDatabase.h"
#include "programs/database/TarqServiceObjectManagerDatabase.h"

TarqServiceDatabase::TarqServiceDatabase()
    : TarqServiceApplication(
          "tarq.database.lm300", "TarqServiceDatabase",
          {Prototype<TarqServerSessionCommon>(0),
           Prototype<TarqServiceObjectDatabase>(TarqServiceObjectManagerDatabase::kDatabaseIndex),
           Prototype<TarqServiceObjectManagerDatabase>(0)}) {}

TarqService* TarqServiceDatabase::Create() { return new (std::nothrow) TarqServiceDatabase; }
