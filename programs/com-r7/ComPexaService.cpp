/*
 * Assembles the service application: the constructor hands its base the service and class names
 * and one prototype for each kind of object the service offers. Most prototypes carry an index
 * constant from ComPexaServiceObjectManager; the session type and the manager itself are given 0.
 * Create is the factory that makes the application.
 */
#include "programs/com-r7/ComPexaService.h"

#include <new>

#include "framework/server/TarqServerSessionCommon.h"
#include "programs/com-r7/ComPexaServiceObjectG711InStream.h"
#include "programs/com-r7/ComPexaServiceObjectG711LoopbackStream.h"
#include "programs/com-r7/ComPexaServiceObjectG711Stream.h"
#include "programs/com-r7/ComPexaServiceObjectManager.h"
#include "programs/com/ComPexaServiceObjectAlarmCtrl.h"
#include "programs/com/ComPexaServiceObjectCameraCtrl.h"
#include "programs/com/ComPexaServiceObjectHttpCtrl.h"
#include "programs/com/ComPexaServiceObjectJpegStream.h"
#include "programs/com/ComPexaServiceObjectMulticastJpegStream.h"
#include "programs/com/ComPexaServiceObjectSearchCtrl.h"

// Each type and the manager constant beside it form one entry, so an object kind is added or
// removed as a pair. This list is the only place in the constructor where the two are tied
// together.
ComPexaService::ComPexaService()
    : TarqServiceApplication(
          "tarq.com.kq-r7", "ComPexaService",
          {Prototype<TarqServerSessionCommon>(0),
           Prototype<ComPexaServiceObjectJpegStream>(ComPexaServiceObjectManager::kJpegStreamIndex),
           Prototype<ComPexaServiceObjectG711Stream>(ComPexaServiceObjectManager::kG711StreamIndex),
           Prototype<ComPexaServiceObjectCameraCtrl>(ComPexaServiceObjectManager::kCameraCtrlIndex),
           Prototype<ComPexaServiceObjectG711InStream>(ComPexaServiceObjectManager::kG711InStreamIndex),
           Prototype<ComPexaServiceObjectG711LoopbackStream>(ComPexaServiceObjectManager::kG711LoopbackStreamIndex),
           Prototype<ComPexaServiceObjectHttpCtrl>(ComPexaServiceObjectManager::kHttpCtrlIndex),
           Prototype<ComPexaServiceObjectSearchCtrl>(ComPexaServiceObjectManager::kSearchCtrlIndex),
           Prototype<ComPexaServiceObjectAlarmCtrl>(ComPexaServiceObjectManager::kAlarmCtrlIndex),
           Prototype<ComPexaServiceObjectMulticastJpegStream>(ComPexaServiceObjectManager::kMulticastJpegStreamIndex),
           Prototype<ComPexaServiceObjectManager>(0)}) {}

// The nothrow form returns null when the service's own memory cannot be had, so the caller has to
// check the result. An exception from the constructor would still come through.
TarqService* ComPexaService::Create() { return new (std::nothrow) ComPexaService; }
