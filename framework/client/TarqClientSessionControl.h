#pragma once

#include "framework/base/BaseHandle.h"
#include "framework/server/TarqServiceObject.h"
#include "framework/values/TarqMessage.h"
#include "framework/values/UtilValue.h"
#include "framework/values/UtilValues.h"

// The client control session: the client side of a peer's "control." interface. An
// object-family handle over TarqClientSessionControlImp (TarqClientSessionControlFactory,
// index 0; the creation argument is the transport type, 0 keeps the built-in choice). The
// session finds the peer through the service list, keeps one connection to it, binds with
// START to a named interface, sends GET, SET and EXECUTE, KEEP while idle, STOP and LOGOUT at
// the end. Replies end the synchronous calls; notifications ("REPORT", "DATA") and replies no
// call waits for go to the owner's Message(message, argument).
//
// Time-outs are in ms; below 0 means the session's commandTimeout (tuning value
// "TarqClientSessionControl.commandTimeout", default 4000). With 0 a request is only queued:
// the call returns once the session's thread sent it, or after eight polls of 50 ms. Every
// operation forwards its arguments to the body, except SetTarget and SetTargetNode, which pass
// -1 as the session number. Without body: false, -1, or a value without body.
class TarqClientSessionControl : public BaseObjectHandle<TarqClientSessionControl> {
public:
    using Family = BaseObjectHandle<TarqClientSessionControl>;
    TARQ_HANDLE_CONSTRUCTORS(TarqClientSessionControl, Family)

    // A deep copy: a new body that has not run its initialisation.
    virtual TarqClientSessionControl& operator=(const TarqClientSessionControl& h) {
        CopyAssign(h);
        return *this;
    }

    int Message(TarqMessage& message, int argument) override;
    int Recv(TarqMessage& message, int argument) override;
    bool Send(TarqMessage& message) override;

    // The owner: a plain object (not owned; it must be a BaseMessagingObject to receive
    // anything) or a service object held by handle; argument is passed back with each message.
    virtual bool SetClient(BaseObject* owner, int argument);
    virtual bool SetClient(const TarqServiceObject& owner, int argument);
    // target: service name, "[", group index, "]" and an optional path; the whole text is the
    // node sent with START.
    virtual bool SetTarget(const char* target, const char* text1, const char* text2, int timeout,
                           int sessionNumber);
    virtual bool SetTargetNode(const char* serviceName, int group, const char* node, const char* text1,
                               const char* text2, int timeout, int sessionNumber);
    virtual bool SetTargetAddress(const char* address, int port, const char* node, const char* text1,
                                  const char* text2, int timeout, int sessionNumber);
    virtual int GetSessionNum();
    virtual bool SetTimeout(int ms);
    // Ends the peer session in order (STOP, LOGOUT, close), waiting up to timeoutMs.
    virtual bool ExitTarget(int timeoutMs);
    // Binds to the interface with START; params' leaves go with it as "/param" entries.
    virtual bool StartControl(const char* interfaceName, const UtilValues& params, int timeoutMs);
    virtual bool StartControl(const char* interfaceName, bool staticFlag, int timeoutMs);
    virtual bool StopControl(int timeoutMs);
    // Takes and releases the session lock; -1.
    virtual int ReservedControlOperation();
    // "/param/id" of the last "OK.START" (-1 before one). A time-out other than 0 waits for the
    // reply to a GET that another call caused.
    virtual int GetId(int timeoutMs);
    // true after "OK.GET"; the parameters' leaves go as "/param" entries.
    virtual bool GetControl(const UtilValues& params, bool observe, int timeoutMs);
    // "/param/value" of the "OK.GET" to this GET; a value without body on any failure.
    virtual UtilValue GetControl(const char* name, bool observe, int timeoutMs);
    virtual bool SetControl(const UtilValues& params, int timeoutMs);
    virtual bool SetControl(const char* name, const UtilValue& value, int timeoutMs);
    virtual bool ExecuteControl(const UtilValues& params, int timeoutMs);
    virtual bool ExecuteControl(const char* command, const UtilValues& params, int timeoutMs);

protected:
    explicit TarqClientSessionControl(BaseBodyTag) : Family(BaseBodyTag{}) {}

    friend class TarqClientSessionControlImp;
};

using TarqClientSessionControlFactory = BaseFactory<TarqClientSessionControl>;
