#pragma once

#include <string>
#include <vector>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/base/BaseObjetMapLock.h"
#include "framework/base/BaseString.h"
#include "framework/server/TarqServiceObjectManager.h"
#include "framework/transport/TarqServerSocket.h"

class BaseLock;

// The service-object manager body every program derives from; the program registers the
// derived body at index 0 of TarqServiceObjectManagerFactory and says in a Profile how its
// manager differs: the service names it serves, its log name and codes, its lookup rule.
//
// Start (service name, port), on the service-main thread, under the manager lock:
//  1. for each service name (the profile's names in order in multi-name mode, else the name
//     given, or the program name when none): loads the configuration, the settings and the
//     active tree of the name (a failure is logged, "LoadConfig error", "LoadProperty error",
//     "CopyActive error", and the start goes on); a missing active tree fails the start
//     ("/error/memory", "GetActivePropertyInstance"). Before the first name's objects the
//     hook BeforeServiceObjects runs; then CreateServiceObjects with the name's active tree
//     locked (ServiceName() is the name being loaded);
//  2. the port: the argument when not 0, else the discovery configuration's port of the
//     program's own name (the name given, or the first of the profile's); 1023 or below fails
//     the start ("settingPort error", the port as value);
//  3. the hook AfterServiceObjects, then the listening socket.
// A Start after a Start stops first. Stop ends the listening socket, then the server-session
// manager (connections, then sessions), then under the manager lock stops and lets go of every
// object, then, outside the lock, runs the hook AfterServiceObjectsStopped; it may be repeated.
//
// Look-ups take the manager lock, then a map's own lock. An object is found by the profile's
// rule for (node, interface) and by the number it was registered under. Lock time-outs are
// logged with the profile's text and code and the holder's code.
//
// A derived manager whose AfterServiceObjectsStopped does work of its own calls Stop in its own
// destructor: the base destructor's Stop no longer reaches the derived hooks.
class TarqServiceObjectManagerImp : public TarqServiceObjectManager {
public:
    // How a server session's (node, interface) finds an object.
    enum class Lookup {
        InterfaceAndNode,  // the key interface ":" node
        NodeAfterSlash,    // the key is the node's text after its first "/" ("" without "/")
        NodeAlone,         // the key is the node
    };

    struct Profile {
        // The logger's name and the origin of the manager's entries.
        std::string logName = "TarqServiceObjectManager";
        // The origin of the "LoadConfig error", "LoadProperty error" and "settingPort error"
        // entries when it is another than the logger's name.
        std::string loadOrigin;
        // Multi-name mode when not empty: these names are loaded in order, each with trees of
        // its own, and the first gives the port.
        std::vector<std::string> serviceNames;
        Lookup lookup = Lookup::InterfaceAndNode;
        // The codes of the entries written by Start and Stop, the look-ups and the two trees.
        int startCode = 0;
        int lookupCode = 0;
        int configCode = 0;
        int activeConfigCode = 0;
        // The text of a lock time-out.
        std::string lockTimeoutText = "mutex timeout";
        // A refused port is logged with the port as the entry's code (else with startCode and the
        // port as value).
        bool portAsCode = false;
    };

    // Single-name mode with the default profile.
    explicit TarqServiceObjectManagerImp(int argument);
    TarqServiceObjectManagerImp(int argument, Profile profile);
    // Stops.
    ~TarqServiceObjectManagerImp() override;
    TarqServiceObjectManagerImp(const TarqServiceObjectManagerImp&) = delete;
    TarqServiceObjectManagerImp& operator=(const TarqServiceObjectManagerImp&) = delete;

    // false when the lock times out, an active tree cannot be had, a hook or CreateServiceObjects
    // fails, the port is refused or the listening socket does not start.
    bool Start(const char* serviceName, int argument) override;
    // true; false when the manager lock times out.
    bool Stop() override;
    // The object registered under the number (shared), or a handle without body.
    TarqServiceObject GetServiceObject(int id) override;
    // The object the profile's rule finds (shared), or a handle without body; the id is left
    // unchanged.
    TarqServiceObject GetServiceObject(const char* nodeName, const char* interfaceName, int* id) override;
    // Stops the object registered under the number and lets go of it: true when it was there.
    bool ReleaseServiceObject(int id) override;
    // The configuration and the active tree of the program (shared; in multi-name mode those of
    // the first name); a new empty tree when the lock times out.
    UtilValues GetConfig() override;
    UtilValues GetActiveConfig() override;
    // The configuration object, shared.
    TarqServiceObjectCommon GetServiceObjectCommon() override;

    // The key interface ":" node.
    static std::string Key(const char* interfaceName, const std::string& nodeName);

protected:
    // The program's objects of the service name being loaded, made from its active tree (locked)
    // with AddServiceObject or MakeServiceObject and Register; false fails the start.
    virtual bool CreateServiceObjects(UtilValues& active) = 0;
    // Before the first name's objects are made (the first name's trees are loaded); false fails
    // the start.
    virtual bool BeforeServiceObjects() { return true; }
    // After every object started, before the listening socket opens; false fails the start.
    virtual bool AfterServiceObjects() { return true; }
    // After Stop let go of every object.
    virtual void AfterServiceObjectsStopped() {}

    // Makes the object at index of TarqServiceObjectFactory with the argument, gives it the
    // service name being loaded ("serviceName") and starts it. A handle without body when it
    // cannot be made, or when its start fails and passOverFailedStart is false (the object is
    // stopped and let go); a failed start is logged either way.
    TarqServiceObject MakeServiceObject(int index, int argument, bool passOverFailedStart = false);
    // Registers the object under the key, or under the number; false when taken (the first
    // stays) or the map's lock times out.
    bool Register(const std::string& key, const TarqServiceObject& object);
    bool Register(int number, const TarqServiceObject& object);
    // Whether an object is registered under the key.
    bool IsRegistered(const std::string& key);
    // MakeServiceObject, then Register under the key; false when either fails. A key already
    // taken is refused before any object is made.
    bool AddServiceObject(int index, int argument, const std::string& key, bool passOverFailedStart = false);
    // The service name being loaded (during Start), else the last one loaded.
    const std::string& ServiceName() const { return m_serviceName; }
    // The key a look-up of (node, interface) uses; by the profile's rule unless overridden.
    virtual std::string LookupKey(const char* nodeName, const char* interfaceName) const;

    const Profile& GetProfile() const { return m_profile; }
    BaseLog& Log() { return m_log; }
    // Takes the manager lock into lock; logs the time-out with the code.
    bool TakeLock(BaseLock& lock, const char* operation, int code);

private:
    bool LoadName(const std::string& name, UtilValues& active);
    const char* LoadOrigin() const;
    void StopObjects();
    // The name whose trees GetConfig and GetActiveConfig answer: the program's (null) in
    // single-name mode, the first of the profile's names in multi-name mode.
    const char* OwnName() const;

    Profile m_profile;
    BaseMutexRef m_mutex{2000};
    BaseLog m_log{0, 0, kHandleNewValue};
    std::string m_serviceName;
    std::string m_programName;
    bool m_started = false;
    TarqServiceObjectCommon m_common;
    TarqServerSocket m_serverSocket{0, 0, kHandleNewValue};
    BaseObjetMapLock<BaseString, TarqServiceObject*> m_serviceObjects;
    BaseObjetMapLock<int, TarqServiceObject*> m_numberedObjects;
};
