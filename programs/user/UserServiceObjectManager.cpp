/*
 * Prepares the service's files and its authorisation object at start, and winds that object down
 * at stop. Before any object is made, the configuration and settings files are narrowed to their
 * owner. The object is then added only if the user list has entries, under a key built from the
 * same node text that Stop uses to find it again.
 */
#include "programs/user/UserServiceObjectManager.h"

#include <string>

#include "framework/base/UtilSystemInfo.h"
#include "framework/server/TarqSettingsFile.h"
#include "programs/user/UserList.h"
#include "programs/user/UserServiceObjectUserCtrl.h"

namespace {

constexpr const char* kLogName = "UserServiceObjectManager";

TarqServiceObjectManagerImp::Profile UserProfile() {
    TarqServiceObjectManagerImp::Profile profile;
    profile.logName = kLogName;
    profile.portAsCode = true;
    profile.lookup = TarqServiceObjectManagerImp::Lookup::InterfaceAndNode;
    return profile;
}

}  // namespace

UserServiceObjectManager::UserServiceObjectManager(int argument)
    : TarqServiceObjectManagerImp(argument, UserProfile()) {}

// Used both for the key and for the lookup in Stop, so the two cannot drift apart.
std::string UserServiceObjectManager::UserNode() const { return ServiceName() + "[0]/user"; }

bool UserServiceObjectManager::Stop() {
    TarqServiceObject object = GetServiceObject(UserNode().c_str(), UserServiceObjectUserCtrl::kInterface, nullptr);
    // With an empty user list no object was made, and the lookup has nothing to stop.
    if (object.IsValid()) object.Stop();
    return TarqServiceObjectManagerImp::Stop();
}

bool UserServiceObjectManager::BeforeServiceObjects() {
    UtilSystemInfo system;
    // No separator is added after either path, so both have to end in one.
    const std::string conf = system.GetConfPath().ToStdString() + ServiceName();
    const std::string setting = system.GetDataPath().ToStdString() + "conf\\" + ServiceName();
    const std::string files[] = {conf + "_config.cfg",          conf + "_config.xml",
                                 setting + "_setting.cfg",      setting + "_setting.xml",
                                 setting + "_setting_back.cfg", setting + "_setting_back.xml",
                                 setting + "_patch.xml"};
    for (const std::string& file : files) {
        // A missing file is passed over in silence, as not every layer has to exist.
        switch (TarqSettingsFile::RestrictToOwner(BaseString(file.c_str()))) {
            case TarqSettingsFile::Access::kNarrowed:
                Log().Warn(0, kLogName, ("made readable by its owner only: " + file).c_str());
                break;
            case TarqSettingsFile::Access::kOpen:
                Log().Error(0, kLogName, ("readable by others, not changed: " + file).c_str());
                break;
            case TarqSettingsFile::Access::kMissing:
            case TarqSettingsFile::Access::kOwnerOnly:
                break;
        }
    }
    // A file that could not be narrowed is logged but does not keep the service from starting.
    return true;
}

bool UserServiceObjectManager::CreateServiceObjects(UtilValues& active) {
    // True here means that having no object is a valid start, not a failure.
    if (active.GetSizeOfChildlen(active.GetId("/userList")) < 1) return true;
    for (const std::string& name : UserList::PlainEntries(active))
        Log().Warn(0, kLogName, ("PlainPassword(" + BaseLog::Escaped(name.c_str()) + ")").c_str());
    return AddServiceObject(kUserCtrlIndex, 0,
                            Key(UserServiceObjectUserCtrl::kInterface, UserNode()));
}
