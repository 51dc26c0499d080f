#include "programs/database/TarqServiceObjectManagerDatabase.h"

namespace {

// The working object's node id: its set-up runs when the manager starts it.
constexpr int kNodeId = 1;

TarqServiceObjectManagerImp::Profile DatabaseProfile() {
    TarqServiceObjectManagerImp::Profile profile;
    profile.logName = "TarqServiceObjectManagerDatabase";
    profile.lookup = TarqServiceObjectManagerImp::Lookup::NodeAlone;
    return profile;
}

}  // namespace

TarqServiceObjectManagerDatabase::TarqServiceObjectManagerDatabase(int argument)
    : TarqServiceObjectManagerImp(argument, DatabaseProfile()) {}

bool TarqServiceObjectManagerDatabase::CreateServiceObjects(UtilValues&) {
    return AddServiceObject(kDatabaseIndex, kNodeId, ServiceName() + "[0]");
}
