#include "framework/server/TarqServiceObjectManagerImp.h"

#include "framework/base/BaseLock.h"
#include "framework/base/UtilSystemInfo.h"
#include "framework/transport/TarqServerSessionManager.h"

namespace {

constexpr int kManagerCode = 0;
constexpr int kTableCode = 0;
constexpr int kLowestPort = 1024;

}  // namespace

TarqServiceObjectManagerImp::TarqServiceObjectManagerImp(int) : TarqServiceObjectManager(BaseBodyTag{}) {
    m_log.SetName("TarqServiceObjectManager");
}

TarqServiceObjectManagerImp::~TarqServiceObjectManagerImp() { Stop(); }

bool TarqServiceObjectManagerImp::Start(const char* serviceName, int argument) {
    Stop();
    BaseLock lock(m_mutex);
    if (!lock.Lock(kManagerCode, m_log, "TarqServiceObjectManager::Start")) return false;
    m_serviceName = serviceName ? serviceName : UtilSystemInfo().GetProgramName(false).ToStdString();
    const char* name = m_serviceName.c_str();
    if (!m_common.LoadConfig(name)) m_log.Error(kManagerCode, "TarqServiceObjectManager", "LoadConfig error");
    if (!m_common.LoadSetting(name)) m_log.Error(kManagerCode, "TarqServiceObjectManager", "LoadProperty error");
    if (!m_common.CopyActive(name)) m_log.Error(kManagerCode, "TarqServiceObjectManager", "CopyActive error");
    UtilValues active(0, 0, 0);
    active.Assign(m_common.GetActivePropertyInstance(name));
    if (active.IsNull()) {
        m_log.Fatal(kManagerCode, "/error/memory", "GetActivePropertyInstance");
        return false;
    }
    if (!CreateServiceObjects(active)) {
        m_log.Error(kManagerCode, "TarqServiceObjectManager", "CreateServiceObjects error");
        return false;
    }
    const int port = argument != 0 ? argument : m_common.GetServicePort(name);
    if (port < kLowestPort) {
        m_log.Fatal(kManagerCode, "TarqServiceObjectManager", "settingPort error", port);
        return false;
    }
    if (!m_serverSocket.Start(port)) {
        m_log.Fatal(kManagerCode, "TarqServiceObjectManager", "serverSocket start error", port);
        return false;
    }
    return true;
}

bool TarqServiceObjectManagerImp::Stop() {
    // Outside the manager lock: ending a session may wait for a request that looks up an object.
    m_serverSocket.Stop();
    TarqServerSessionManager().Stop();
    BaseLock lock(m_mutex);
    if (!lock.Lock(kManagerCode, m_log, "TarqServiceObjectManager::Stop")) return false;
    StopObjects();
    return true;
}

void TarqServiceObjectManagerImp::StopObjects() {
    for (;;) {
        TarqServiceObject object(0, 0, 0);
        {
            base_container::ScopedLock table(m_serviceObjects.GetContainerMutex(), kTableCode);
            if (!table.Locked() || !m_serviceObjects.First()) return;
            object.Assign(m_serviceObjects.GetSecond());
            m_serviceObjects.DeleteCurrent();
        }
        object.Stop();
    }
}

bool TarqServiceObjectManagerImp::AddServiceObject(int index, int argument, const char* interfaceName,
                                                   const std::string& nodeName) {
    TarqServiceObject object(argument, index, 3);
    if (object.IsNull()) {
        m_log.Fatal(kManagerCode, "/error/memory", "TarqServiceObject", index);
        return false;
    }
    object.SetValue("serviceName", UtilValue(m_serviceName.c_str()));
    if (!object.Start()) {
        m_log.Error(kManagerCode, "TarqServiceObjectManager", "service object start error", index);
        object.Stop();
        return false;
    }
    const std::string key = std::string(interfaceName) + ":" + nodeName;
    if (!m_serviceObjects.Add(BaseString(key.c_str()), object)) {
        m_log.Error(kManagerCode, "TarqServiceObjectManager", "service object not registered", index);
        object.Stop();
        return false;
    }
    return true;
}

TarqServiceObject TarqServiceObjectManagerImp::GetServiceObject(int) { return TarqServiceObject(0, 0, 0); }

TarqServiceObject TarqServiceObjectManagerImp::GetServiceObject(const char* nodeName, const char* interfaceName,
                                                                int*) {
    TarqServiceObject found(0, 0, 0);
    if (!nodeName || !interfaceName) return found;
    BaseLock lock(m_mutex);
    if (!lock.Lock(kManagerCode, m_log, "TarqServiceObjectManager::GetServiceObject")) return found;
    const std::string key = std::string(interfaceName) + ":" + nodeName;
    base_container::ScopedLock table(m_serviceObjects.GetContainerMutex(), kTableCode);
    if (table.Locked() && m_serviceObjects.Find(BaseString(key.c_str()))) found.Assign(m_serviceObjects.GetSecond());
    return found;
}

bool TarqServiceObjectManagerImp::ReleaseServiceObject(int) { return false; }

UtilValues TarqServiceObjectManagerImp::GetConfig() {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kManagerCode)) return UtilValues(0, 0, 3);
    return m_common.GetConfig(nullptr);
}

UtilValues TarqServiceObjectManagerImp::GetActiveConfig() {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kManagerCode)) return UtilValues(0, 0, 3);
    return m_common.GetActivePropertyInstance(nullptr);
}

TarqServiceObjectCommon TarqServiceObjectManagerImp::GetServiceObjectCommon() {
    return TarqServiceObjectCommon(m_common, 3);
}
