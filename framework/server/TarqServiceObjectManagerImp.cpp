/*
 * Runs a program's service objects: loads configuration for each service name, creates and
 * registers the objects, and opens the listening socket last. Objects live in two tables, one by
 * text key and one by number, and look-ups hand out handles that share the body. Stopping goes the
 * other way round: socket, sessions, objects, then the hook for what remains. The manager lock
 * m_mutex is taken before a table's own lock, and neither table lock is held while an object's
 * Stop runs. The profile decides names, log wording, codes and the form of look-up keys.
 */
#include "framework/server/TarqServiceObjectManagerImp.h"

#include <utility>

#include "framework/base/BaseLock.h"
#include "framework/base/UtilSystemInfo.h"
#include "framework/transport/TarqServerSessionManager.h"

namespace {

constexpr int kTableCode = 0;
constexpr int kTreeCode = 0;
// The lowest port accepted: 1024 itself passes, 1023 is refused.
constexpr int kLowestPort = 1024;
constexpr int kSingleName = 0;
constexpr int kMultiName = 1;

}  // namespace

TarqServiceObjectManagerImp::TarqServiceObjectManagerImp(int argument)
    : TarqServiceObjectManagerImp(argument, Profile{}) {}

// The initializer of m_common reads m_profile and not the parameter, which has been moved from by
// then, so m_profile must stay declared before m_common.
TarqServiceObjectManagerImp::TarqServiceObjectManagerImp(int, Profile profile)
    : TarqServiceObjectManager(BaseBodyTag{}),
      m_profile(std::move(profile)),
      m_common(m_profile.serviceNames.empty() ? kSingleName : kMultiName, 0, kHandleReference) {
    if (!m_profile.serviceNames.empty()) m_programName = m_profile.serviceNames.front();
    m_log.SetName(m_profile.logName.c_str());
}

// The derived parts are already gone at this point, so this Stop runs with this class's own hooks.
TarqServiceObjectManagerImp::~TarqServiceObjectManagerImp() { Stop(); }

// "control.event" and "cam-01" give "control.event:cam-01"; a null interface name gives ":cam-01".
std::string TarqServiceObjectManagerImp::Key(const char* interfaceName, const std::string& nodeName) {
    return std::string(interfaceName ? interfaceName : "") + ":" + nodeName;
}

bool TarqServiceObjectManagerImp::TakeLock(BaseLock& lock, const char* operation, int code) {
    return lock.Lock(code, m_log, (m_profile.logName + "::" + operation).c_str(), m_profile.lockTimeoutText.c_str());
}

// Both arms are members, so the pointer leads into the profile and not to a temporary string.
const char* TarqServiceObjectManagerImp::LoadOrigin() const {
    return (m_profile.loadOrigin.empty() ? m_profile.logName : m_profile.loadOrigin).c_str();
}

// The name is stored first because MakeServiceObject gives it to each object created in this pass.
// A failed load, setting or copy is logged and passed over; only a missing active tree ends the
// start.
bool TarqServiceObjectManagerImp::LoadName(const std::string& name, UtilValues& active) {
    m_serviceName = name;
    const char* origin = m_profile.logName.c_str();
    const char* loadOrigin = LoadOrigin();
    const int code = m_profile.startCode;
    if (!m_common.LoadConfig(name.c_str())) m_log.Error(code, loadOrigin, "LoadConfig error");
    if (!m_common.LoadSetting(name.c_str())) m_log.Error(code, loadOrigin, "LoadProperty error");
    if (!m_common.CopyActive(name.c_str())) m_log.Error(code, origin, "CopyActive error");
    active.Assign(m_common.GetActivePropertyInstance(name.c_str()));
    if (!active.IsValid()) {
        m_log.Fatal(code, "/error/memory", "GetActivePropertyInstance");
        return false;
    }
    return true;
}

bool TarqServiceObjectManagerImp::Start(const char* serviceName, int argument) {
    // Done before the lock is taken, as Stop ends sockets and sessions outside m_mutex and then
    // takes it itself.
    if (m_started) Stop();
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, "Start", m_profile.startCode)) return false;
    // Set before anything can fail, so that the next Start also clears away what a start that
    // broke off has left behind.
    m_started = true;
    const char* origin = m_profile.logName.c_str();
    const int code = m_profile.startCode;
    std::vector<std::string> names = m_profile.serviceNames;
    if (names.empty())
        names.push_back(serviceName ? serviceName : UtilSystemInfo().GetProgramName(false).ToStdString());
    // A given name does not replace the profile's list: with names a and b and the argument c, a
    // and b are loaded, while c decides the port and the own configuration name.
    m_programName = serviceName ? serviceName : names.front();
    for (size_t pass = 0; pass < names.size(); ++pass) {
        UtilValues active(0, 0, kHandleNull);
        if (!LoadName(names[pass], active)) return false;
        // Runs once, with the first name's configuration loaded and no object of this start
        // created yet.
        if (pass == 0 && !BeforeServiceObjects()) {
            m_log.Error(code, origin, "BeforeServiceObjects error");
            return false;
        }
        if (!active.Lock(kTreeCode)) return false;
        const bool created = CreateServiceObjects(active);
        // Unlocked before the result is looked at, so that the failure return does not leave the
        // tree locked.
        active.Unlock(kTreeCode);
        if (!created) {
            m_log.Error(code, origin, "CreateServiceObjects error");
            return false;
        }
    }
    const int port = argument != 0 ? argument : m_common.GetServicePort(m_programName.c_str());
    if (port < kLowestPort) {
        // With port 80, the first form logs 80 as the entry's code; the second logs the start code
        // and appends 80 as the value.
        if (m_profile.portAsCode)
            m_log.Fatal(port, LoadOrigin(), "settingPort error");
        else
            m_log.Fatal(code, LoadOrigin(), "settingPort error", port);
        return false;
    }
    if (!AfterServiceObjects()) {
        m_log.Error(code, origin, "AfterServiceObjects error");
        return false;
    }
    // Opened last, so no request comes in before the objects it may ask for are registered. On
    // failure the objects stay in their tables until Stop.
    if (!m_serverSocket.Start(port)) {
        m_log.Fatal(code, origin, "serverSocket start error", port);
        return false;
    }
    return true;
}

bool TarqServiceObjectManagerImp::Stop() {
    // Outside the manager lock: ending a session may wait for a request that looks up an object.
    m_serverSocket.Stop();
    TarqServerSessionManager().Stop();
    {
        BaseLock lock(m_mutex);
        // On a time-out the socket and sessions are already stopped, but the objects are left
        // running and the hook is not called.
        if (!TakeLock(lock, "Stop", m_profile.startCode)) return false;
        StopObjects();
    }
    // Outside the manager lock as well: the hook may end threads (a device program's device
    // threads) that look an object up before they see their end; under the lock each look-up
    // would wait out the lock's time-out.
    AfterServiceObjectsStopped();
    return true;
}

namespace {

// Stops and lets go of every object of the map, first entry first; an object's Stop runs
// outside the map's lock.
template <class Map>
void StopEvery(Map& objects) {
    // Begins again at the first entry each round, because the table may have changed while it was
    // unlocked. The loop ends at an empty table or when the table's lock is not taken.
    for (;;) {
        TarqServiceObject object(0, 0, kHandleNull);
        {
            base_container::ScopedLock table(objects.GetContainerMutex(), kTableCode);
            if (!table.Locked() || !objects.First()) return;
            // The handle takes its own reference before the entry goes, which keeps the object
            // alive for its Stop. Removing it first also means that each round shortens the table,
            // whatever Stop answers.
            object.Assign(objects.GetSecond());
            objects.DeleteCurrent();
        }
        object.Stop();
    }
}

}  // namespace

void TarqServiceObjectManagerImp::StopObjects() {
    StopEvery(m_serviceObjects);
    StopEvery(m_numberedObjects);
}

TarqServiceObject TarqServiceObjectManagerImp::MakeServiceObject(int index, int argument, bool passOverFailedStart) {
    TarqServiceObject object(argument, index, kHandleReference);
    if (object.IsNull()) {
        m_log.Fatal(m_profile.startCode, "/error/memory", "TarqServiceObject", index);
        return object;
    }
    // Must come before Start: without a service name the skeleton's Init refuses and no set-up
    // runs, although Start still answers true.
    object.SetValue("serviceName", UtilValue(m_serviceName.c_str()));
    if (object.Start()) return object;
    m_log.Error(m_profile.startCode, m_profile.logName.c_str(), "service object start error", index);
    // The caller gets the object although its start failed, and can register it like a running
    // one.
    if (passOverFailedStart) return object;
    object.Stop();
    return TarqServiceObject(0, 0, kHandleNull);
}

bool TarqServiceObjectManagerImp::Register(const std::string& key, const TarqServiceObject& object) {
    if (m_serviceObjects.Add(BaseString(key.c_str()), object)) return true;
    m_log.Error(m_profile.startCode, key.c_str(), "service object not registered");
    return false;
}

// A table lock that is not taken also gives false, so this is only an early check and the Add in
// Register has the last word.
bool TarqServiceObjectManagerImp::IsRegistered(const std::string& key) {
    base_container::ScopedLock table(m_serviceObjects.GetContainerMutex(), kTableCode);
    return table.Locked() && m_serviceObjects.Find(BaseString(key.c_str()));
}

bool TarqServiceObjectManagerImp::Register(int number, const TarqServiceObject& object) {
    if (m_numberedObjects.Add(number, object)) return true;
    m_log.Error(m_profile.startCode, m_profile.logName.c_str(), "service object not registered", number);
    return false;
}

bool TarqServiceObjectManagerImp::AddServiceObject(int index, int argument, const std::string& key,
                                                   bool passOverFailedStart) {
    // A taken key is refused before an object is made for it: a started object that cannot be
    // registered would act until it is stopped (a schedule item connects at once).
    if (IsRegistered(key)) {
        m_log.Error(m_profile.startCode, key.c_str(), "service object not registered");
        return false;
    }
    TarqServiceObject object = MakeServiceObject(index, argument, passOverFailedStart);
    if (object.IsNull()) return false;
    if (Register(key, object)) return true;
    // Reached when the key was taken since the check or the table refused it. The object is
    // already started, so it is stopped before its handle goes.
    object.Stop();
    return false;
}

std::string TarqServiceObjectManagerImp::LookupKey(const char* nodeName, const char* interfaceName) const {
    const std::string node = nodeName;
    switch (m_profile.lookup) {
        case Lookup::NodeAfterSlash: {
            // Cuts at the first slash: "a/b/c" gives "b/c". A name without a slash gives an empty
            // key.
            const size_t slash = node.find('/');
            return slash == std::string::npos ? std::string() : node.substr(slash + 1);
        }
        case Lookup::NodeAlone:
            return node;
        case Lookup::InterfaceAndNode:
            break;
    }
    return Key(interfaceName, node);
}

TarqServiceObject TarqServiceObjectManagerImp::GetServiceObject(int id) {
    TarqServiceObject found(0, 0, kHandleNull);
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, "GetServiceObject", m_profile.lookupCode)) return found;
    base_container::ScopedLock table(m_numberedObjects.GetContainerMutex(), kTableCode);
    // The handle found keeps its own reference, so the caller can use the object after both locks
    // are gone and even after it has been released.
    if (table.Locked() && m_numberedObjects.Find(id)) found.Assign(m_numberedObjects.GetSecond());
    return found;
}

TarqServiceObject TarqServiceObjectManagerImp::GetServiceObject(const char* nodeName, const char* interfaceName,
                                                                int*) {
    TarqServiceObject found(0, 0, kHandleNull);
    // Checked here because LookupKey builds a string from the name, which a null pointer does not
    // allow.
    if (!nodeName) return found;
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, "GetServiceObject", m_profile.lookupCode)) return found;
    const std::string key = LookupKey(nodeName, interfaceName);
    base_container::ScopedLock table(m_serviceObjects.GetContainerMutex(), kTableCode);
    if (table.Locked() && m_serviceObjects.Find(BaseString(key.c_str()))) found.Assign(m_serviceObjects.GetSecond());
    return found;
}

bool TarqServiceObjectManagerImp::ReleaseServiceObject(int id) {
    TarqServiceObject object(0, 0, kHandleNull);
    {
        // The lock ends with this block, so Stop runs without it and may take its time. Until then
        // the entry stays in the table and can still be looked up.
        base_container::ScopedLock table(m_numberedObjects.GetContainerMutex(), kTableCode);
        if (!table.Locked() || !m_numberedObjects.Find(id)) return false;
        object.Assign(m_numberedObjects.GetSecond());
    }
    object.Stop();
    base_container::ScopedLock table(m_numberedObjects.GetContainerMutex(), kTableCode);
    if (!table.Locked()) return false;
    // Searched again, as the entry may have been removed while Stop ran; that too counts as
    // released.
    if (m_numberedObjects.Find(id)) m_numberedObjects.DeleteCurrent();
    return true;
}

UtilValues TarqServiceObjectManagerImp::GetConfig() {
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, "GetConfig", m_profile.configCode)) return UtilValues(0, 0, kHandleReference);
    return m_common.GetConfig(OwnName());
}

UtilValues TarqServiceObjectManagerImp::GetActiveConfig() {
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, "GetActiveConfig", m_profile.activeConfigCode))
        return UtilValues(0, 0, kHandleReference);
    return m_common.GetActivePropertyInstance(OwnName());
}

// Null when the profile lists no service names, so m_common is then asked without a name.
const char* TarqServiceObjectManagerImp::OwnName() const {
    return m_profile.serviceNames.empty() ? nullptr : m_programName.c_str();
}

TarqServiceObjectCommon TarqServiceObjectManagerImp::GetServiceObjectCommon() {
    return TarqServiceObjectCommon(m_common, kHandleReference);
}
