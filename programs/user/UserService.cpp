/*
 * Sets up the tarq.user application by handing its three prototypes to the base class.
 */
#include "programs/user/UserService.h"

#include <new>

#include "framework/server/TarqServerSessionCommon.h"
#include "programs/user/UserServiceObjectManager.h"
#include "programs/user/UserServiceObjectUserCtrl.h"

UserService::UserService()
    : TarqServiceApplication("tarq.user", "UserService",
                             {Prototype<TarqServerSessionCommon>(0),
                              Prototype<UserServiceObjectUserCtrl>(UserServiceObjectManager::kUserCtrlIndex),
                              Prototype<UserServiceObjectManager>(0)}) {}

// Gives null when the memory runs out instead of throwing, so the caller has to check the result.
TarqService* UserService::Create() { return new (std::nothrow) UserService; }
