/*
 * Lists the prototypes the application base registers for this program. The multi-stream buffer
 * stands ahead of the manager, which adds streams to it.
 */
#include "programs/rec/RecService.h"

#include <new>

#include "framework/server/TarqServerSessionCommon.h"
#include "programs/rec/FileCreatorWin.h"
#include "programs/rec/MultiStreamBufferImp.h"
#include "programs/rec/RecServiceObjectManager.h"
#include "programs/rec/RecServiceObjectStream.h"
#include "programs/rec/RecStorageManagerWin.h"

RecService::RecService()
    : TarqServiceApplication("tarq.rec", "RecService",
                             {Prototype<MultiStreamBufferImp>(0),
                              Prototype<RecServiceObjectStream>(RecServiceObjectManager::kStreamIndex),
                              Prototype<TarqServerSessionCommon>(0), Prototype<RecServiceObjectManager>(0),
                              Prototype<FileCreatorWin>(0), Prototype<RecStorageManagerWin>(0)}) {}

// A failed allocation gives a null pointer instead of an exception, so the caller has to check the
// result.
TarqService* RecService::Create() { return new (std::nothrow) RecService; }
