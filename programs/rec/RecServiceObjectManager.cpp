/*
 * Turns the active configuration into running recording: each usable entry of the node list
 * becomes a recording object, known to the manager, the multi-stream buffer and the record-file
 * writer alike. The folder and space settings are then handed to the writer and the storage
 * manager, which are started last. Stopping goes the other way: writer and storage first, then the
 * objects are withdrawn from both places, then the base class stops. m_recordingObjects, under its
 * own mutex, remembers what has to be withdrawn.
 */
#include "programs/rec/RecServiceObjectManager.h"

#include <algorithm>
#include <set>
#include <string>

#include "framework/base/BaseLock.h"
#include "programs/rec/FileCreator.h"
#include "programs/rec/MultiStreamBuffer.h"
#include "programs/rec/RecStorageManager.h"

namespace {

constexpr int kStartCode = 16;
constexpr int kLookupCode = 17;
constexpr int kRecordingCode = 0;
constexpr int kFewestDeleteStartGiB = 2;
constexpr int kFewestRecStopGiB = 1;
constexpr const char* kOrigin = "RecServiceObjectManager";

TarqServiceObjectManagerImp::Profile RecProfile() {
    TarqServiceObjectManagerImp::Profile profile;
    profile.logName = kOrigin;
    profile.loadOrigin = "TarqServiceObjectManagerSample";
    profile.lookup = TarqServiceObjectManagerImp::Lookup::NodeAfterSlash;
    profile.startCode = kStartCode;
    profile.lookupCode = kLookupCode;
    profile.lockTimeoutText = "mutex timeout ";
    return profile;
}

}  // namespace

RecServiceObjectManager::RecServiceObjectManager(int argument) : TarqServiceObjectManagerImp(argument, RecProfile()) {}

// Stop runs here because the base destructor can no longer reach this class's override or its
// object list.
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
    FileCreator writer(0, 0);
    MultiStreamBuffer buffer(0, 0);
    // The writer stops before its objects are withdrawn, so no collection is running while the
    // nodes' buffers disappear.
    writer.Stop();
    RecStorageManager(0, 0).Stop();
    for (TarqServiceObject& object : m_recordingObjects) {
        writer.RemoveStreamObject(object);
        buffer.RemoveStream(object);
    }
    // Emptied so that a second Stop, as after a failed start and again on destruction, has no
    // objects left to withdraw.
    m_recordingObjects.clear();
}

bool RecServiceObjectManager::CreateServiceObjects(UtilValues& active) {
    const int list = active.GetId("/recNodeList");
    // A configuration without a node list is valid: the service starts with nothing to record.
    if (list < 0) return true;
    std::set<std::string> registered;
    FileCreator writer(0, 0);
    MultiStreamBuffer buffer(0, 0);
    BaseLock lock(m_recordingMutex);
    if (!lock.Lock(kRecordingCode, Log(), "RecServiceObjectManager::Start")) return false;
    // The limit counts registered objects, so skipped entries do not use up places.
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
        // The object is stopped on refusal, and its target is not noted as registered, so a later
        // entry for the same node still gets its chance.
        if (!Register(target, object)) {
            object.Stop();
            continue;
        }
        registered.insert(target);
        // The buffer comes first, so the node can take frames by the time the writer learns of it;
        // from here on the buffer thread steps the object.
        buffer.AddStream(object);
        writer.AddStreamObject(object);
        m_recordingObjects.push_back(object);
    }
    return true;
}

bool RecServiceObjectManager::AfterServiceObjects() {
    UtilValues active(0, 0, kHandleNull);
    active.Assign(GetActiveConfig());
    FileCreator writer(0, 0);
    RecStorageManager storage(0, 0);
    bool folderMissing = false;
    // A missing key and an empty value differ: without the key the writer and storage manager
    // start with the folder they already have, while an empty value keeps both from starting.
    if (active.GetId("/recDir") >= 0) {
        const BaseString folder = active.GetValue("/recDir").GetString();
        writer.SetRecDir(folder);
        storage.SetRecDir(folder);
        if (folder.GetLength() == 0) {
            Log().Log(kLogDebug, kStartCode, kOrigin, "saveDestination not indicated");
            folderMissing = true;
        }
    }
    if (active.GetId("/savePeriod") >= 0) storage.SetSavePeriod(active.GetLong("/savePeriod"));
    // Raises too small a value to the floor: a configured 0 or 1 becomes 2, and 5 stays 5. Without
    // the key the storage manager's own setting remains.
    if (active.GetId("/deleteStartFreeSpace") >= 0)
        storage.SetDeleteStartFreeSpace(std::max(active.GetLong("/deleteStartFreeSpace"), kFewestDeleteStartGiB));
    if (active.GetId("/recStopFreeSpace") >= 0)
        writer.SetRecStopFreeSpace(std::max(active.GetLong("/recStopFreeSpace"), kFewestRecStopGiB));
    if (!folderMissing) {
        writer.Start();
        storage.Start();
    }
    // An empty folder does not fail the start; the service runs on without writing record files.
    return true;
}
