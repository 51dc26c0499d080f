#pragma once

#include <map>

#include "framework/base/BaseContainerTraits.h"

// An ordered map with a cursor and no lock: its owner serialises it. V is a whole number
// or a pointer to a handle type, which the map then owns.
template <class K, class V>
class BaseObjetMap {
public:
    using Map = std::map<K, V, typename base_container::KeyOrder<K>::type>;
    using Handle = base_container::Handle<V>;

    BaseObjetMap() : m_cursor(m_map.end()) {}
    BaseObjetMap(const BaseObjetMap&) = delete;
    BaseObjetMap& operator=(const BaseObjetMap&) = delete;
    virtual ~BaseObjetMap() { Clear(); }

    // Cursor := the entry of the key, or the end; true when found.
    bool Find(const K& key) {
        m_cursor = m_map.find(key);
        return m_cursor != m_map.end();
    }
    bool First() {
        m_cursor = m_map.begin();
        return m_cursor != m_map.end();
    }
    bool Next() {
        if (m_cursor == m_map.end()) return false;
        ++m_cursor;
        return m_cursor != m_map.end();
    }
    bool AtEnd() const { return m_cursor == m_map.end(); }

    // The key at the cursor; a default key (empty text) at the end.
    K GetFirst() const { return m_cursor == m_map.end() ? EmptyKey() : m_cursor->first; }

    // Owning maps: a handle sharing the value at the cursor; empty at the end.
    Handle GetSecond() const
        requires base_container::kOwning<V>
    {
        return base_container::CopyOut<Handle>(m_cursor == m_map.end() ? nullptr : m_cursor->second);
    }
    // Number maps: the value at the cursor; *ok := false at the end.
    V GetSecond(bool* ok = nullptr) const
        requires(!base_container::kOwning<V>)
    {
        if (m_cursor == m_map.end()) {
            if (ok) *ok = false;
            return V();
        }
        return m_cursor->second;
    }

    // false when the key is present (the stored value stays); the cursor stands on the
    // existing entry, or at the end after an insertion.
    bool Add(const K& key, const Handle& value)
        requires base_container::kOwning<V>
    {
        if (Find(key)) return false;
        m_map.emplace(key, base_container::NewShared(value));
        return true;
    }
    bool Add(const K& key, V value)
        requires(!base_container::kOwning<V>)
    {
        if (Find(key)) return false;
        m_map.emplace(key, value);
        return true;
    }

    // Removes the key's entry; true whether or not it was present.
    bool Delete(const K& key) {
        auto it = m_map.find(key);
        if (it != m_map.end()) Erase(it);
        return true;
    }
    bool DeleteCurrent() {
        if (m_cursor == m_map.end()) return false;
        Erase(m_cursor);
        return true;
    }
    void Clear() {
        while (!m_map.empty()) Erase(m_map.begin());
    }

    int GetSize() const { return static_cast<int>(m_map.size()); }
    // Direct access for owners that walk the map themselves.
    Map& Entries() { return m_map; }
    const Map& Entries() const { return m_map; }

private:
    static K EmptyKey() {
        if constexpr (std::is_same_v<K, BaseString>)
            return BaseString("");
        else
            return K();
    }
    void Erase(typename Map::iterator it) {
        base_container::DeleteValue(it->second);
        m_map.erase(it);
        m_cursor = m_map.end();
    }

    Map m_map;
    typename Map::iterator m_cursor;
};
