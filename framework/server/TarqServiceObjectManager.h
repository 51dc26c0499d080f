#pragma once

#include <cstdint>

#include "framework/base/BaseAccessor.h"
#include "framework/server/TarqServiceObject.h"
#include "framework/server/TarqServiceObjectCommon.h"
#include "framework/values/UtilValue.h"
#include "framework/values/UtilValues.h"

// Accessor of the program's service-object manager, the singleton at index 0 of
// TarqServiceObjectManagerFactory that each program's application object registers. It
// starts and stops the program's service objects and finds them by id or by node and
// interface name. Message and Recv answer 2 and Send false (not forwarded). Every other
// operation forwards its arguments unchanged to the singleton; an accessor made before
// the registration, or after it ended, answers false and handles without body.
class TarqServiceObjectManager : public BaseObjectAccessor<TarqServiceObjectManager> {
public:
    // The argument is ignored; the singleton is fetched at once.
    explicit TarqServiceObjectManager(int argument = 0, int typeIndex = 0)
        : BaseObjectAccessor<TarqServiceObjectManager>(argument, typeIndex) {}

    // This object itself (accessor or singleton); the argument is not used.
    virtual TarqServiceObjectManager* GetSelf(int argument);
    // Loads configuration and settings for the service name, starts the service objects
    // and last the listening socket on the port (argument, or the configured one when 0).
    virtual bool Start(const char* serviceName, int argument);
    virtual bool Stop();
    virtual TarqServiceObject GetServiceObject(int id);
    // The object registered under the interface name, ":" and the node name; its id is
    // written to id when the manager gives one.
    virtual TarqServiceObject GetServiceObject(const char* nodeName, const char* interfaceName, int* id);
    virtual bool ReleaseServiceObject(int id);
    virtual UtilValues GetConfig();
    virtual UtilValues GetActiveConfig();
    virtual TarqServiceObjectCommon GetServiceObjectCommon();
    virtual UtilValue ReservedManagerValue(intptr_t argument);
    virtual bool ReservedManagerOperation1(intptr_t argument);
    virtual bool ReservedManagerOperation2(intptr_t argument1, intptr_t argument2);
    virtual bool ReservedManagerOperation3(intptr_t argument);

protected:
    explicit TarqServiceObjectManager(BaseBodyTag)
        : BaseObjectAccessor<TarqServiceObjectManager>(BaseBodyTag{}) {}
};

using TarqServiceObjectManagerFactory = BaseFactory<TarqServiceObjectManager>;
