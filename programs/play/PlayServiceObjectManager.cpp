/*
 * Turns each accepted sequencer request into a new play object, with numbering, creation and
 * registration done in one locked stretch; CreateServiceObjects only starts the separate
 * inspector.
 */
#include "programs/play/PlayServiceObjectManager.h"

#include "framework/base/BaseLock.h"

namespace {

constexpr const char* kLogName = "PlayServiceObjectManager";
constexpr const char* kSequencer = "sequencer";
constexpr int kInspectorId = 1;

TarqServiceObjectManagerImp::Profile PlayProfile() {
    TarqServiceObjectManagerImp::Profile profile;
    profile.logName = kLogName;
    profile.lookup = TarqServiceObjectManagerImp::Lookup::NodeAfterSlash;
    return profile;
}

}  // namespace

PlayServiceObjectManager::PlayServiceObjectManager(int argument)
    : TarqServiceObjectManagerImp(argument, PlayProfile()), m_inspector(kInspectorId, kInspectorIndex, kHandleReference) {}

bool PlayServiceObjectManager::CreateServiceObjects(UtilValues&) {
    m_inspector.Start();
    return true;
}

TarqServiceObject PlayServiceObjectManager::GetServiceObject(const char* nodeName, const char* interfaceName,
                                                             int* id) {
    // Tested ahead of the lock, so a request for another node neither waits nor uses up a number.
    if (!nodeName || LookupKey(nodeName, interfaceName) != kSequencer) return TarqServiceObject(0, 0, kHandleNull);
    BaseLock lock(m_sequenceMutex);
    if (!TakeLock(lock, "GetServiceObject", 0)) return TarqServiceObject(0, 0, kHandleNull);
    // Counted up before the object is made: if number 2 fails, the next request gets 3.
    const int number = ++m_sequence;
    TarqServiceObject object = MakeServiceObject(kPlayIndex, number);
    if (object.IsNull() || !Register(number, object)) {
        // An object that was made but not registered is stopped here, since the caller gets only
        // an empty handle.
        if (!object.IsNull()) object.Stop();
        return TarqServiceObject(0, 0, kHandleNull);
    }
    if (id) *id = number;
    return object;
}
