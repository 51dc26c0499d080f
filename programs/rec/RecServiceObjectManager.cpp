#include "programs/rec/RecServiceObjectManager.h"

#include <set>
#include <string>

#include "framework/base/BaseLock.h"
#include "programs/rec/MultiStreamBuffer.h"

namespace {

constexpr int kStartCode = 16;
constexpr int kLookupCode = 17;
constexpr int kRecordingCode = 0;
constexpr const char* kOrigin = "RecServiceObjectManager";

TarqServiceObjectManagerImp::Profile RecProfile() {
    TarqServiceObjectManagerImp::Profile profile;
    profile.logName = kOrigin;
    profile.lookup = TarqServiceObjectManagerImp::Lookup::NodeAfterSlash;
    profile.startCode = kStartCode;
    profile.lookupCode = kLookupCode;
    profile.lockTimeoutText = "mutex timeout ";
    return profile;
}

}  // namespace

RecServiceObjectManager::RecServiceObjectManager(int argument) : TarqServiceObjectManagerImp(argument, RecProfile()) {}

RecServiceObjectManager::~RecServiceObjectManager() { Stop(); }

bool RecServiceObjectManager::Start(const char* serviceName, int argument) {
    if (TarqServiceObjectManagerImp::Start(serviceName, argument)) return true;
    // Nothing that started may outlive a failed start: the recording objects would stream
    // from their devices with nobody to serve.
    Stop();
    return false;
}

bool RecServiceObjectManager::Stop() {
    DetachRecordingObjects();
    return TarqServiceObjectManagerImp::Stop();
}

void RecServiceObjectManager::DetachRecordingObjects() {
    BaseLock lock(m_recordingMutex);
    if (!lock.Lock(kRecordingCode, Log(), "RecServiceObjectManager::Stop")) return;
    MultiStreamBuffer buffer(0, 0);
    for (TarqServiceObject& object : m_recordingObjects) buffer.RemoveStream(object);
    m_recordingObjects.clear();
}

bool RecServiceObjectManager::CreateServiceObjects(UtilValues& active) {
    const int list = active.GetId("/recNodeList");
    if (list < 0) return true;
    std::set<std::string> registered;
    MultiStreamBuffer buffer(0, 0);
    BaseLock lock(m_recordingMutex);
    if (!lock.Lock(kRecordingCode, Log(), "RecServiceObjectManager::Start")) return false;
    for (int entry = active.GetChildId(list, 0); entry >= 0 && static_cast<int>(registered.size()) < kMostObjects;
         entry = active.GetNextChildId(entry)) {
        const int targetId = active.GetId(entry, "targetNode");
        const std::string target = targetId < 0 ? std::string() : active.GetValue(targetId).GetString().ToStdString();
        if (target.empty()) continue;
        // A second object of one node would buffer data that nothing collects.
        if (registered.count(target)) {
            Log().Error(kStartCode, kOrigin, ("repeated target node skipped: " + target).c_str());
            continue;
        }
        TarqServiceObject object = MakeServiceObject(kStreamIndex, entry);
        if (object.IsNull()) continue;
        if (!Register(target, object)) {
            object.Stop();
            continue;
        }
        registered.insert(target);
        buffer.AddStream(object);
        m_recordingObjects.push_back(object);
    }
    return true;
}
