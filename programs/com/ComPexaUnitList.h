#pragma once

#include <set>
#include <string>
#include <vector>

#include "framework/base/BaseLog.h"
#include "framework/values/UtilValues.h"

// One configured unit of a "/unitList": its node, the unit record it takes and its connection data.
struct ComPexaUnit {
    int node = -1;
    int index = -1;
    int id = -1;
    std::string address;
    int httpPort = -1;
    int alarmPort = -1;
    int jpegPort = -1;
    int g711Port = -1;
    int g711InPort = -1;
    int com1Port = -1;
    int com2Port = -1;
    std::string userName;
    std::string password;
};

// The unit lists of a device program's service names, read pass by pass in the manager's order,
// so that the units of all names take consecutive unit records: a unit's record is its node's own
// long value plus the number of units of the earlier passes (each child counts, served or not).
// A unit with "ip" "" is left out silently; one whose record falls outside 0 .. units-1 (or whose
// child has no long value of its own), or on a record an earlier unit took, is left out with a
// WARN line (the record as value, -1 when outside). Missing ports
// read as -1 and pass as they are.
//
// Used on the manager's thread only; the active tree is locked by the caller.
class ComPexaUnitList {
public:
    explicit ComPexaUnitList(int units) : m_units(units) {}

    // A new start: no unit counted, no record taken.
    void Restart();
    // The units of one pass's "/unitList" that are served, in list order.
    std::vector<ComPexaUnit> Pass(const UtilValues& active, BaseLog& log);
    // The ids of every child of the tree's "/unitList", also those not served.
    static std::vector<int> AllIds(const UtilValues& active);

private:
    int m_units;
    int m_counted = 0;
    std::set<int> m_taken;
};
