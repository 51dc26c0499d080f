/*
 * Keeps a node's children as two parallel arrays of ids and names, with an optional index derived
 * from both. The index appears when an insertion brings the size past kIndexFrom and then stays,
 * even if the list shrinks, until the list is empty. While it exists, Insert, RemoveAt and Swap
 * must keep it in step with the arrays. Lookups use the index where it can answer and scan the
 * arrays otherwise, with the same results.
 */
#include "framework/values/UtilValuesChildList.h"

#include <algorithm>

UtilValuesChildList::UtilValuesChildList() = default;

UtilValuesChildList::~UtilValuesChildList() = default;

int UtilValuesChildList::IdAt(int position) const {
    if (position < 0 || position >= Size()) return -1;
    return m_ids[static_cast<size_t>(position)];
}

const std::string* UtilValuesChildList::NameAt(int position) const {
    if (position < 0 || position >= Size()) return nullptr;
    return &m_names[static_cast<size_t>(position)];
}

// Needs m_index to exist. The transparent hash lets the view be looked up without building a
// string.
std::vector<int>* UtilValuesChildList::GroupOf(std::string_view name) const {
    auto it = m_index->positions.find(name);
    return it == m_index->positions.end() ? nullptr : &it->second;
}

// Keeps the group ascending, which the binary searches rely on. An id held three times adds 2 to
// repeatedIds.
void UtilValuesChildList::IndexAdd(int id, const std::string& name, int position) {
    std::vector<int>& group = m_index->positions[name];
    group.insert(std::lower_bound(group.begin(), group.end(), position), position);
    if (++m_index->idCount[id] > 1) ++m_index->repeatedIds;
}

void UtilValuesChildList::IndexRemoveId(int id) {
    auto it = m_index->idCount.find(id);
    if (it == m_index->idCount.end()) return;
    if (--it->second > 0)
        --m_index->repeatedIds;
    else
        m_index->idCount.erase(it);
}

void UtilValuesChildList::ShiftPositions(int from, int delta) {
    for (auto& [name, group] : m_index->positions)
        for (auto it = std::lower_bound(group.begin(), group.end(), from); it != group.end(); ++it)
            *it += delta;
}

void UtilValuesChildList::BuildIndex() {
    m_index = std::make_unique<Index>();
    for (int i = 0; i < Size(); ++i)
        IndexAdd(m_ids[static_cast<size_t>(i)], m_names[static_cast<size_t>(i)], i);
}

void UtilValuesChildList::Insert(int position, int id, std::string_view name) {
    bool append = position < 0 || position >= Size();
    if (append) position = Size();
    m_ids.insert(m_ids.begin() + position, id);
    m_names.insert(m_names.begin() + position, std::string(name));
    if (!m_index) {
        if (Size() > kIndexFrom) BuildIndex();
        return;
    }
    // Later positions move up before the new one is added; in the other order the new entry would
    // be shifted too.
    if (!append) ShiftPositions(position, 1);
    IndexAdd(id, m_names[static_cast<size_t>(position)], position);
}

void UtilValuesChildList::RemoveAt(int position) {
    // The index is updated first, because it needs the name and id that the erasures below remove.
    if (m_index) {
        const std::string& name = m_names[static_cast<size_t>(position)];
        auto it = m_index->positions.find(name);
        std::vector<int>& group = it->second;
        group.erase(std::lower_bound(group.begin(), group.end(), position));
        if (group.empty()) m_index->positions.erase(it);
        IndexRemoveId(m_ids[static_cast<size_t>(position)]);
        // The removed position has already left its group, so its successor can move down without
        // creating a duplicate entry.
        if (position + 1 < Size()) ShiftPositions(position + 1, -1);
    }
    m_ids.erase(m_ids.begin() + position);
    m_names.erase(m_names.begin() + position);
    if (m_ids.empty()) m_index.reset();
}

void UtilValuesChildList::Swap(int position1, int position2) {
    if (position1 == position2) return;
    size_t a = static_cast<size_t>(position1);
    size_t b = static_cast<size_t>(position2);
    // Namesakes share one group and occupy the same two positions afterwards, so for them the
    // index stays as it is.
    if (m_index && m_names[a] != m_names[b]) {
        auto move = [](std::vector<int>& group, int from, int to) {
            group.erase(std::lower_bound(group.begin(), group.end(), from));
            group.insert(std::lower_bound(group.begin(), group.end(), to), to);
        };
        move(*GroupOf(m_names[a]), position1, position2);
        move(*GroupOf(m_names[b]), position2, position1);
    }
    std::swap(m_ids[a], m_ids[b]);
    std::swap(m_names[a], m_names[b]);
}

void UtilValuesChildList::Clear() {
    m_ids.clear();
    m_names.clear();
    m_index.reset();
}

int UtilValuesChildList::IndexOf(int id) const {
    int size = Size();
    // With no id repeated, a match at a candidate is the only one, and an absent id is answered at
    // once. With repeats a candidate could be a later occurrence, so the scan from the front
    // decides. A stale hint does no harm, as each candidate is range-checked and compared.
    if (m_index && m_index->repeatedIds == 0) {
        if (m_index->idCount.find(id) == m_index->idCount.end()) return -1;
        int hint = m_hint.load(std::memory_order_relaxed);
        for (int candidate : {hint, hint + 1, size - 1, hint - 1})
            if (candidate >= 0 && candidate < size && m_ids[static_cast<size_t>(candidate)] == id) {
                m_hint.store(candidate, std::memory_order_relaxed);
                return candidate;
            }
    }
    auto it = std::find(m_ids.begin(), m_ids.end(), id);
    if (it == m_ids.end()) return -1;
    int position = static_cast<int>(it - m_ids.begin());
    m_hint.store(position, std::memory_order_relaxed);
    return position;
}

int UtilValuesChildList::FindNth(std::string_view name, int n) const {
    if (n < 0) return -1;
    if (m_index) {
        const std::vector<int>* group = GroupOf(name);
        if (!group || n >= static_cast<int>(group->size())) return -1;
        return (*group)[static_cast<size_t>(n)];
    }
    // n falls only on a matching name: for a, b, a and n = 1 it drops to 0 at position 0, and
    // position 2 is returned.
    for (int i = 0; i < Size(); ++i)
        if (m_names[static_cast<size_t>(i)] == name && n-- == 0) return i;
    return -1;
}

int UtilValuesChildList::RankAt(int position) const {
    if (position < 0 || position >= Size()) return 0;
    const std::string& name = m_names[static_cast<size_t>(position)];
    if (m_index) {
        const std::vector<int>* group = GroupOf(name);
        // In a group 1, 4, 7 position 4 has one entry before it, so its rank is 1.
        return static_cast<int>(std::lower_bound(group->begin(), group->end(), position) - group->begin());
    }
    int rank = 0;
    for (int i = 0; i < position; ++i)
        if (m_names[static_cast<size_t>(i)] == name) ++rank;
    return rank;
}
