#pragma once

#include "framework/base/BaseString.h"
#include "framework/values/UtilValues.h"

// One entry of a service list. A field whose node is missing has its flag false and its
// value 0 or empty; a number field present as text reads as its decimal value.
struct TarqServiceListEntry {
    int id = -1;
    bool hasName = false;
    BaseString name;
    bool hasGroup = false;
    int group = 0;
    // 0 or absent: the entry passes no lookup on to another group.
    bool hasRedirect = false;
    int redirect = 0;
    bool hasIp = false;
    BaseString ip;
    bool hasPort = false;
    int port = 0;
};

// Reader of the service-list format, over a tree loaded from a discovery or service-list
// file: "/serviceList" holds one "_service" child per entry, in file order, with the
// children "name" (string), "group" (long), "redirect" (long, optional), "ip" (string)
// and "port" (long); "/unit/groupNum" may hold the group number of this unit. It only
// reads; lookups walk the list from a start entry, linearly. It shares the tree it was
// made with and takes no lock: callers that share the tree between threads guard it.
class TarqServiceList {
public:
    explicit TarqServiceList(const UtilValues& tree);

    // The id of the first "/serviceList/_service" node; -1 when there is none.
    int GetFirstEntry() const;
    // The sibling after the entry; -1 after the last.
    int GetNextEntry(int entryId) const;
    // The first of the start entry and its later siblings whose "name" holds exactly the
    // text (a string value, compared case-sensitively); -1 when none does.
    int FindEntry(int startId, const char* name) const;
    // The fields of the entry with that id (all flags false for an id that names no node).
    TarqServiceListEntry GetEntry(int entryId) const;
    // "/unit/groupNum"; *ok (may be null) false when it is missing.
    int GetUnitGroupNum(bool* ok) const;

private:
    UtilValues m_tree;
};
