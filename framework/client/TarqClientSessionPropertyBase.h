#pragma once

#include <cstdint>

#include "framework/base/BaseObject.h"
#include "framework/values/UtilValue.h"

class TarqServiceObject;

// The session operations of the client property session, which its layout places
// between Send and the handle operations (Detach ...). TarqClientSessionProperty
// implements each of them; the value operation is the same in handle and body.
class TarqClientSessionPropertyBase : public BaseMessagingObject {
public:
    // The owner that receives the replies that end no wait: an object, or a service
    // object held by handle; value is passed back with them.
    virtual bool SetClient(BaseObject* owner, int value) = 0;
    virtual bool SetClient(const TarqServiceObject& owner, int value) = 0;
    // The target as one text (service name, "[", group index, "]", "/" and the node).
    virtual bool SetTargetNode(const char* target, const char* text1, const char* text2, int timeout,
                               int sessionNumber) = 0;
    virtual bool SetTargetNode(const char* serviceName, int group, const char* node, const char* text1,
                               const char* text2, int timeout, int sessionNumber) = 0;
    virtual bool SetTargetAddress(const char* address, int port, const char* node, const char* text1,
                                  const char* text2, int timeout, int sessionNumber) = 0;
    virtual int GetSessionNum() = 0;
    virtual bool SetTimeout(int ms) = 0;
    virtual bool ExitTarget(int timeoutMs) = 0;
    virtual bool SetValue(const char* path, const UtilValue& value) = 0;
    // Always a value without body; the argument is not used.
    virtual UtilValue ReservedValueOperation(intptr_t argument);
};
