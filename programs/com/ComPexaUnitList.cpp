/*
 * Turns the children of a unit list into units with distinct record indexes: Pass carries a
 * running child count and the set of taken indexes from one call to the next, so the order of
 * calls decides the indexes and Restart must come before a fresh round.
 */
#include "programs/com/ComPexaUnitList.h"

namespace {

constexpr const char* kLogName = "ComPexaUnitList";

int Long(const UtilValues& active, int node, const char* child) {
    return active.GetLong(active.GetId(node, child), nullptr);
}

}  // namespace

void ComPexaUnitList::Restart() {
    m_counted = 0;
    m_taken.clear();
}

std::vector<ComPexaUnit> ComPexaUnitList::Pass(const UtilValues& active, BaseLog& log) {
    std::vector<ComPexaUnit> units;
    // Fixed before the loop, because the count grows with every child: after a first pass of 3
    // children, a node with value 1 in the second gets index 4.
    const int base = m_counted;
    const int list = active.GetId("/unitList");
    if (list < 0) return units;
    for (int node = active.GetChildId(list, 0); node >= 0; node = active.GetNextChildId(node)) {
        ++m_counted;
        ComPexaUnit unit;
        unit.node = node;
        // A child without a value of its own has no record; the sum is taken wide, so that a
        // value near the limit cannot wrap into the records.
        bool ok = true;  // cleared only by a failed read
        const int own = active.GetLong(node, &ok);
        // An own value of 2147483647 with base 3 gives 2147483650 here and ends as -1.
        const long long index = ok ? static_cast<long long>(own) + base : -1;
        unit.index = index >= 0 && index < m_units ? static_cast<int>(index) : -1;
        unit.id = Long(active, node, "id");
        unit.address = active.GetText(active.GetId(node, "ip"));
        // Left before the insert below, so a unit with no address takes no index, though it was
        // counted above.
        if (unit.address.empty()) continue;
        if (unit.index < 0 || unit.index >= m_units) {
            log.Warn(unit.id, kLogName, "unit index out of range, unit skipped", unit.index);
            continue;
        }
        // The insert tests and claims the index in one step; it follows the range test, so the set
        // holds only indexes inside the records.
        if (!m_taken.insert(unit.index).second) {
            log.Warn(unit.id, kLogName, "unit index already used, unit skipped", unit.index);
            continue;
        }
        unit.httpPort = Long(active, node, "httpPort");
        unit.alarmPort = Long(active, node, "alarmPort");
        unit.jpegPort = Long(active, node, "jpegPort");
        unit.g711Port = Long(active, node, "g711Port");
        unit.g711InPort = Long(active, node, "g711InPort");
        unit.com1Port = Long(active, node, "com1Port");
        unit.com2Port = Long(active, node, "com2Port");
        unit.userName = active.GetText(active.GetId(node, "userName"));
        unit.password = active.GetText(active.GetId(node, "password"));
        units.push_back(unit);
    }
    return units;
}

std::vector<int> ComPexaUnitList::AllIds(const UtilValues& active) {
    std::vector<int> ids;
    const int list = active.GetId("/unitList");
    if (list < 0) return ids;
    for (int node = active.GetChildId(list, 0); node >= 0; node = active.GetNextChildId(node))
        ids.push_back(Long(active, node, "id"));
    return ids;
}
