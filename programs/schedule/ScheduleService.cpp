/*
 * Assembles the tarq.schedule application by passing one prototype of each kind, with its table
 * index, to the base constructor.
 */
#include "programs/schedule/ScheduleService.h"

#include <new>

#include "framework/server/TarqServerSessionCommon.h"
#include "programs/schedule/ScheduleServiceObject.h"
#include "programs/schedule/ScheduleServiceObjectManager.h"

ScheduleService::ScheduleService()
    : TarqServiceApplication("tarq.schedule", "ScheduleService",
                             {Prototype<ScheduleServiceObject>(ScheduleServiceObjectManager::kScheduleIndex),
                              Prototype<TarqServerSessionCommon>(0), Prototype<ScheduleServiceObjectManager>(0)}) {}

// Null when the allocation fails, as nothrow new does not throw for it.
TarqService* ScheduleService::Create() { return new (std::nothrow) ScheduleService; }
