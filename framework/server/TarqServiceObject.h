#pragma once

#include <cstdint>

#include "framework/base/BaseHandle.h"
#include "framework/values/TarqMessage.h"
#include "framework/values/UtilValue.h"

class TarqServerSession;

// A service object: what a program publishes under an interface name and a node name
// (stream objects that send frames to their bound stream sessions, control objects that
// answer requests). An object-family handle over the bodies each program registers at
// fixed indexes of TarqServiceObjectFactory (16 slots). Every operation forwards its
// arguments unchanged to the body; without body it answers false, 0, -1 or a value
// without body as noted. Send is not forwarded: it always answers false.
class TarqServiceObject : public BaseObjectHandle<TarqServiceObject> {
public:
    using Family = BaseObjectHandle<TarqServiceObject>;
    TARQ_HANDLE_CONSTRUCTORS(TarqServiceObject, Family)

    // Hands a message (a frame, a notice, a device answer) to the object; -1 without body.
    int Message(TarqMessage& message, int argument) override;
    // A request of the object's interface: a TarqMessage result code; 0 without body.
    int Recv(TarqMessage& message, int argument) override;

    // A deep copy of the other's body.
    virtual TarqServiceObject& operator=(const TarqServiceObject& h) {
        CopyAssign(h);
        return *this;
    }

    virtual bool Start();
    virtual bool Stop();
    // Binds a server session to the object under its number and interface name.
    virtual bool AddSession(int sessionNumber, const TarqServerSession& session, const char* interfaceName);
    // The same with the session's kind (its server-session table index: 3 control, 4 stream).
    virtual bool AddSession(int sessionNumber, const TarqServerSession& session, int kind);
    virtual bool DeleteSession(int sessionNumber);
    virtual UtilValue GetValue(const char* key);
    virtual bool ReservedServiceObjectOperation(intptr_t argument);
    virtual bool SetValue(const char* name, const UtilValue& value);
    virtual bool SetConfig(intptr_t argument);

protected:
    explicit TarqServiceObject(BaseBodyTag) : Family(BaseBodyTag{}) {}
};

using TarqServiceObjectFactory = BaseFactory<TarqServiceObject>;
