#pragma once

#include "framework/base/BaseHandle.h"
#include "framework/values/UtilValues.h"

// The service configuration object: loads, merges and saves the configuration and
// settings files of the services a program serves. An object-family handle over
// TarqServiceObjectCommonImp (TarqServiceObjectCommonFactory, index 0). Every operation
// forwards its arguments unchanged to the body; without body it answers false, -1 or a
// tree handle without body. Message and Recv are the family's (2), Send answers false.
class TarqServiceObjectCommon : public BaseObjectHandle<TarqServiceObjectCommon> {
public:
    using Family = BaseObjectHandle<TarqServiceObjectCommon>;
    TARQ_HANDLE_CONSTRUCTORS(TarqServiceObjectCommon, Family)

    // A deep copy of the other's body.
    virtual TarqServiceObjectCommon& operator=(const TarqServiceObjectCommon& h) {
        CopyAssign(h);
        return *this;
    }

    virtual bool LoadConfig(const char* serviceName);
    virtual bool LoadSetting(const char* serviceName);
    virtual bool CopyActive(const char* serviceName);
    virtual bool SaveProperty(const char* serviceName);
    virtual UtilValues GetConfig(const char* serviceName);
    virtual UtilValues GetActivePropertyInstance(const char* serviceName);
    virtual int GetServicePort(const char* serviceName);
    virtual UtilValues GetDiscoveryConfig();

protected:
    explicit TarqServiceObjectCommon(BaseBodyTag) : Family(BaseBodyTag{}) {}
};

using TarqServiceObjectCommonFactory = BaseFactory<TarqServiceObjectCommon>;
