#pragma once

#include "framework/server/TarqServiceObjectManagerImp.h"

// The service-object manager of tarq.schedule: one ScheduleServiceObject (index 0 of the
// service-object table) per child of "/scheduleList", made with the child's node id, started,
// and registered under "schedule[" + the child's value as a whole number + "]". The first item
// of a key stays; a later one of the same key is stopped and destroyed after its start. A
// session's node finds the item keyed by the node's text after its first "/". Entries carry the
// codes 5 (Start, Stop), 7 (look-ups), 8 and 9 (the two trees); a lock time-out is logged as
// "mutexTimeout".
class ScheduleServiceObjectManager : public TarqServiceObjectManagerImp {
public:
    static constexpr int kScheduleIndex = 0;

    explicit ScheduleServiceObjectManager(int argument);

protected:
    // Every item of the list; true even when an item is refused or its key was taken.
    bool CreateServiceObjects(UtilValues& active) override;
};
