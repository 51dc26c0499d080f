#pragma once

#include <string>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/base/BaseObjetMapLock.h"
#include "framework/base/BaseString.h"
#include "framework/server/TarqServiceObjectManager.h"
#include "framework/transport/TarqServerSocket.h"

// The service-object manager body of a program that serves one service name: the program
// derives from it, names its service objects in CreateServiceObjects and registers the derived
// body at index 0 of TarqServiceObjectManagerFactory.
//
// Start (service name, port), on the service-main thread: loads the configuration, the settings
// and the active tree of the name (single-name mode; a failure is logged as "LoadConfig error",
// "LoadProperty error" or "CopyActive error" and the start goes on), lets the program create and
// start its objects, and last starts the listening socket on the port: the argument when not 0,
// else the discovery configuration's port of the name; a port of 1023 or below is refused
// ("settingPort error") and the start fails. Stop ends the listening socket, then the
// server-session manager (its sessions, then its connections), then the service objects; it may
// be repeated. Server sessions find the objects by interface name ":" node name.
//
// Start, Stop and the look-ups take the manager lock (2000 ms, code 0); the object table has its
// own lock, taken inside it.
class TarqServiceObjectManagerImp : public TarqServiceObjectManager {
public:
    // Nothing is read or started.
    explicit TarqServiceObjectManagerImp(int argument);
    // Stops.
    ~TarqServiceObjectManagerImp() override;
    TarqServiceObjectManagerImp(const TarqServiceObjectManagerImp&) = delete;
    TarqServiceObjectManagerImp& operator=(const TarqServiceObjectManagerImp&) = delete;

    // Stops first (a start may follow a start). false when the lock times out, the active tree cannot be
    // had, CreateServiceObjects fails, the port is refused or the listening socket does not start.
    bool Start(const char* serviceName, int argument) override;
    // true; false when the manager lock times out.
    bool Stop() override;
    // This manager keeps no numeric ids: a handle without body.
    TarqServiceObject GetServiceObject(int id) override;
    // The object registered under interfaceName ":" nodeName (shared), or a handle without body;
    // the id is left unchanged.
    TarqServiceObject GetServiceObject(const char* nodeName, const char* interfaceName, int* id) override;
    // Nothing to give back: false.
    bool ReleaseServiceObject(int id) override;
    // The configuration and the active tree of the service name (shared); a new empty tree when
    // the lock times out.
    UtilValues GetConfig() override;
    UtilValues GetActiveConfig() override;
    // The configuration object, shared.
    TarqServiceObjectCommon GetServiceObjectCommon() override;

protected:
    // The program's objects, made from the active tree with AddServiceObject; false fails the
    // start. Called under the manager lock.
    virtual bool CreateServiceObjects(UtilValues& active) = 0;
    // Makes the object at index of TarqServiceObjectFactory with the argument, gives it the
    // service name ("serviceName"), starts it and registers it under interfaceName ":" nodeName.
    // false when it cannot be made, does not start, or the key is taken (the new object is let go).
    bool AddServiceObject(int index, int argument, const char* interfaceName, const std::string& nodeName);
    const std::string& ServiceName() const { return m_serviceName; }

private:
    void StopObjects();

    BaseMutexRef m_mutex{2000};
    BaseLog m_log{0, 0, 1};
    std::string m_serviceName;
    TarqServiceObjectCommon m_common{0, 0, 3};
    TarqServerSocket m_serverSocket{0, 0, 1};
    BaseObjetMapLock<BaseString, TarqServiceObject*> m_serviceObjects;
};
