/*
 * Turns the service list of a configuration tree into plain entry records. A caller takes the
 * first entry's id, steps to its siblings or searches by name from it, then has the fields read
 * for the id it ends on. A negative id is answered without touching the tree, so the result of a
 * failed lookup can be passed straight on.
 */
#include "framework/server/TarqServiceList.h"

#include "framework/values/UtilValue.h"

TarqServiceList::TarqServiceList(const UtilValues& tree) : m_tree(tree, kHandleReference) {}

int TarqServiceList::GetFirstEntry() const { return m_tree.GetId("/serviceList/_service"); }

int TarqServiceList::GetNextEntry(int entryId) const {
    return entryId < 0 ? -1 : m_tree.GetNextChildId(entryId);
}

int TarqServiceList::FindEntry(int startId, const char* name) const {
    if (startId < 0 || !name) return -1;
    // The text is wrapped as a string value, so a name stored as the number 42 is not matched by
    // the text "42".
    return m_tree.Find(startId, "name", UtilValue(name));
}

TarqServiceListEntry TarqServiceList::GetEntry(int entryId) const {
    TarqServiceListEntry entry;
    if (entryId < 0) return entry;
    entry.id = entryId;
    const char* name = m_tree.GetStringPtr(m_tree.GetId(entryId, "name"), nullptr);
    entry.hasName = name != nullptr;
    if (name) entry.name = BaseString(name);
    const char* ip = m_tree.GetStringPtr(m_tree.GetId(entryId, "ip"), nullptr);
    entry.hasIp = ip != nullptr;
    if (ip) entry.ip = BaseString(ip);
    struct NumberField {
        const char* name;
        bool* has;
        int* value;
    };
    for (const NumberField& field : {NumberField{"group", &entry.hasGroup, &entry.group},
                                     NumberField{"redirect", &entry.hasRedirect, &entry.redirect},
                                     NumberField{"port", &entry.hasPort, &entry.port}}) {
        bool ok = true;
        // A failed read stores 0 whatever GetLong returned, so only the flag tells a real 0 from a
        // missing node.
        const int value = m_tree.GetLong(m_tree.GetId(entryId, field.name), &ok);
        *field.has = ok;
        *field.value = ok ? value : 0;
    }
    return entry;
}

int TarqServiceList::GetUnitGroupNum(bool* ok) const {
    bool found = true;
    const int value = m_tree.GetLong("/unit/groupNum", &found);
    if (ok) *ok = found;
    return found ? value : 0;
}
