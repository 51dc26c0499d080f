#pragma once

#include "framework/base/BaseAccessor.h"
#include "framework/base/BaseString.h"

// Accessor of the client-session manager, the singleton TarqClientSessionManagerImp at
// index 0 of TarqClientSessionManagerFactory: the twelve shared worker threads of the
// process and the service-list lookup. Every operation forwards its arguments unchanged
// to the singleton; without one it answers an empty text, false or 0.
class TarqClientSessionManager : public BaseAccessor<TarqClientSessionManager> {
public:
    // The argument is ignored; the singleton is fetched at once.
    explicit TarqClientSessionManager(int argument = 0, int typeIndex = 0)
        : BaseAccessor<TarqClientSessionManager>(argument, typeIndex) {}

    // This object itself (accessor or singleton); the argument is not used.
    virtual TarqClientSessionManager* GetSelf(int argument);
    // The address of group `group` of the service from the service list; its port goes to
    // port. text is used only in trace entries. An empty text when not found.
    virtual BaseString getIpAndPort(const char* serviceName, int group, const char* text, int* port);
    // Hands the owner to shared thread threadNumber (0 to 11), which calls its
    // ThreadCall(kind) once.
    virtual bool AddThreadClient(int kind, BaseObject* owner, int threadNumber);
    virtual bool DeleteThreadClient(BaseObject* owner, int threadNumber);
    // The shared thread for kind 0 client receive, 1 client send, 2 server receive, 3 server
    // send (the receive and server-send kinds rotate over several threads).
    virtual int GetThreadNum(int kind);

protected:
    explicit TarqClientSessionManager(BaseBodyTag) : BaseAccessor<TarqClientSessionManager>(BaseBodyTag{}) {}
};

using TarqClientSessionManagerFactory = BaseFactory<TarqClientSessionManager>;
