/*
 * Fills the framework's tables with the prototypes of this service and supplies the function that
 * makes the service object.
 */
#include "programs/com-d51/ComPexaService.h"

#include <new>

#include "framework/server/TarqServerSessionCommon.h"
#include "programs/com-d51/ComPexaServiceObjectAlarmCtrl.h"
#include "programs/com-d51/ComPexaServiceObjectCameraCtrl.h"
#include "programs/com-d51/ComPexaServiceObjectJpegStream.h"
#include "programs/com-d51/ComPexaServiceObjectManager.h"
#include "programs/com/ComPexaServiceObjectHttpCtrl.h"
#include "programs/com/ComPexaServiceObjectMulticastJpegStream.h"
#include "programs/com/ComPexaServiceObjectSearchCtrl.h"

namespace kq_d51 {

// The numbers are table slots, so a prototype and the manager's Add calls must use the same
// constant. The two zeros do not clash: the server session and the manager sit in tables of their
// own.
ComPexaService::ComPexaService()
    : TarqServiceApplication(
          ComPexaServiceObjectManager::kFirstName, "ComPexaService",
          {Prototype<TarqServerSessionCommon>(0),
           Prototype<ComPexaServiceObjectJpegStream>(ComPexaServiceObjectManager::kJpegStreamIndex),
           Prototype<ComPexaServiceObjectHttpCtrl>(ComPexaServiceObjectManager::kHttpCtrlIndex),
           Prototype<ComPexaServiceObjectCameraCtrl>(ComPexaServiceObjectManager::kCameraCtrlIndex),
           Prototype<ComPexaServiceObjectSearchCtrl>(ComPexaServiceObjectManager::kSearchCtrlIndex),
           Prototype<ComPexaServiceObjectAlarmCtrl>(ComPexaServiceObjectManager::kAlarmCtrlIndex),
           Prototype<ComPexaServiceObjectMulticastJpegStream>(ComPexaServiceObjectManager::kMulticastJpegStreamIndex),
           Prototype<ComPexaServiceObjectManager>(0)}) {}

// Gives null instead of throwing when the object's memory cannot be had, so the result needs a
// check before use.
TarqService* ComPexaService::Create() { return new (std::nothrow) ComPexaService; }

}  // namespace kq_d51
