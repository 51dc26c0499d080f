#include "programs/com-d51/ComPexaService.h"

#include <new>

#include "framework/server/TarqServerSessionCommon.h"
#include "programs/com-d51/ComPexaServiceObjectAlarmCtrl.h"
#include "programs/com-d51/ComPexaServiceObjectCameraCtrl.h"
#include "programs/com-d51/ComPexaServiceObjectJpegStream.h"
#include "programs/com-d51/ComPexaServiceObjectManager.h"

namespace kq_d51 {

ComPexaService::ComPexaService()
    : TarqServiceApplication(
          ComPexaServiceObjectManager::kFirstName, "ComPexaService",
          {Prototype<TarqServerSessionCommon>(0),
           Prototype<ComPexaServiceObjectJpegStream>(ComPexaServiceObjectManager::kJpegStreamIndex),
           Prototype<ComPexaServiceObjectCameraCtrl>(ComPexaServiceObjectManager::kCameraCtrlIndex),
           Prototype<ComPexaServiceObjectAlarmCtrl>(ComPexaServiceObjectManager::kAlarmCtrlIndex),
           Prototype<ComPexaServiceObjectManager>(0)}) {}

TarqService* ComPexaService::Create() { return new (std::nothrow) ComPexaService; }

}  // namespace kq_d51
