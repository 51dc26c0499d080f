/*
 * Hands the service's prototypes, each with its table index, to the application base class and
 * makes the service object.
 */
#include "programs/play/PlayService.h"

#include <new>

#include "framework/server/TarqServerSessionCommon.h"
#include "programs/play/PlayRecInspectorServiceObject.h"
#include "programs/play/PlayServiceObject.h"
#include "programs/play/PlayServiceObjectManager.h"

PlayService::PlayService()
    : TarqServiceApplication("tarq.play", "PlayService",
                             {Prototype<TarqServerSessionCommon>(0),
                              Prototype<PlayServiceObject>(PlayServiceObjectManager::kPlayIndex),
                              Prototype<PlayRecInspectorServiceObject>(PlayServiceObjectManager::kInspectorIndex),
                              Prototype<PlayServiceObjectManager>(0)}) {}

// When memory runs out the result is a null pointer, not an exception, so the caller has to test
// it.
TarqService* PlayService::Create() { return new (std::nothrow) PlayService; }
