/*
 * Hands the base manager its profile at construction and later turns the children of
 * "/scheduleList" in the tree it is given into service objects, one AddServiceObject call per
 * child.
 */
#include "programs/schedule/ScheduleServiceObjectManager.h"

#include <string>

namespace {

TarqServiceObjectManagerImp::Profile ScheduleProfile() {
    TarqServiceObjectManagerImp::Profile profile;
    profile.logName = "ScheduleServiceObjectManager";
    profile.lookup = TarqServiceObjectManagerImp::Lookup::NodeAfterSlash;
    profile.startCode = 5;
    profile.lookupCode = 7;
    profile.configCode = 8;
    profile.activeConfigCode = 9;
    profile.lockTimeoutText = "mutexTimeout";
    return profile;
}

}  // namespace

ScheduleServiceObjectManager::ScheduleServiceObjectManager(int argument)
    : TarqServiceObjectManagerImp(argument, ScheduleProfile()) {}

bool ScheduleServiceObjectManager::CreateServiceObjects(UtilValues& active) {
    const int list = active.GetId("/scheduleList");
    // No list means nothing to schedule, which counts as success.
    if (list < 0) return true;
    for (int item = active.GetChildId(list, 0); item >= 0; item = active.GetNextChildId(item)) {
        // A child of value 3 gets the key "schedule[3]".
        const std::string key = "schedule[" + std::to_string(active.GetLong(item, nullptr)) + "]";
        AddServiceObject(kScheduleIndex, item, key, true);
    }
    return true;
}
