#pragma once

#include <map>

#include "framework/base/BaseContainerTraits.h"
#include "framework/base/BaseMutexRef.h"

// An ordered map with a cursor, guarded by a re-entrant container lock (code 0). An
// operation whose lock times out answers its failure result and changes nothing. The
// first mutex is never taken by the map; it serves the owner as an outer lock. Owners
// that need several steps as one take GetContainerMutex() themselves and call the map's
// operations inside (the lock is re-entrant). V is a whole number or an owned handle
// pointer.
template <class K, class V>
class BaseObjetMapLock {
public:
    using Map = std::map<K, V, typename base_container::KeyOrder<K>::type>;
    using Handle = base_container::Handle<V>;

    BaseObjetMapLock() : m_cursor(m_map.end()) {}
    BaseObjetMapLock(const BaseObjetMapLock&) = delete;
    BaseObjetMapLock& operator=(const BaseObjetMapLock&) = delete;

    // Waits for the container lock without a limit, so that no other thread walks the map
    // while it is freed.
    virtual ~BaseObjetMapLock() {
        base_container::UnboundedLock guard(m_lock, 0);
        while (!m_map.empty()) Erase(m_map.begin());
    }

    bool Find(const K& key) {
        base_container::ScopedLock guard(m_lock, 0);
        if (!guard.Locked()) return false;
        m_cursor = m_map.find(key);
        return m_cursor != m_map.end();
    }
    bool First() {
        base_container::ScopedLock guard(m_lock, 0);
        if (!guard.Locked()) return false;
        m_cursor = m_map.begin();
        return m_cursor != m_map.end();
    }
    bool Next() {
        base_container::ScopedLock guard(m_lock, 0);
        if (!guard.Locked() || m_cursor == m_map.end()) return false;
        ++m_cursor;
        return m_cursor != m_map.end();
    }

    // Owning maps: a handle sharing the value at the cursor; empty at the end or on a
    // lock time-out.
    Handle GetSecond()
        requires base_container::kOwning<V>
    {
        base_container::ScopedLock guard(m_lock, 0);
        if (!guard.Locked() || m_cursor == m_map.end()) return Handle(0, 0, kHandleNull);
        return base_container::CopyOut<Handle>(m_cursor->second);
    }
    // Number maps: the value at the cursor; *ok := false at the end or on a time-out.
    V GetSecond(bool* ok = nullptr)
        requires(!base_container::kOwning<V>)
    {
        base_container::ScopedLock guard(m_lock, 0);
        if (!guard.Locked() || m_cursor == m_map.end()) {
            if (ok) *ok = false;
            return V();
        }
        return m_cursor->second;
    }

    // The key at the cursor; *ok := false at the end or on a time-out.
    K GetFirst(bool* ok = nullptr) {
        base_container::ScopedLock guard(m_lock, 0);
        if (!guard.Locked() || m_cursor == m_map.end()) {
            if (ok) *ok = false;
            return K();
        }
        return m_cursor->first;
    }

    // false when the key is present (the stored value stays) or on a time-out.
    bool Add(const K& key, const Handle& value)
        requires base_container::kOwning<V>
    {
        base_container::ScopedLock guard(m_lock, 0);
        if (!guard.Locked()) return false;
        m_cursor = m_map.find(key);
        if (m_cursor != m_map.end()) return false;
        m_map.emplace(key, base_container::NewShared(value));
        return true;
    }
    bool Add(const K& key, V value)
        requires(!base_container::kOwning<V>)
    {
        base_container::ScopedLock guard(m_lock, 0);
        if (!guard.Locked()) return false;
        m_cursor = m_map.find(key);
        if (m_cursor != m_map.end()) return false;
        m_map.emplace(key, value);
        return true;
    }

    bool DeleteCurrent() {
        base_container::ScopedLock guard(m_lock, 0);
        if (!guard.Locked() || m_cursor == m_map.end()) return false;
        Erase(m_cursor);
        return true;
    }

    // Deletes every value, first entry first; false on a time-out (nothing deleted).
    bool Clear() {
        base_container::ScopedLock guard(m_lock, 0);
        if (!guard.Locked()) return false;
        while (!m_map.empty()) Erase(m_map.begin());
        return true;
    }

    // Number of entries; 0 on a time-out.
    int GetSize() {
        base_container::ScopedLock guard(m_lock, 0);
        return guard.Locked() ? static_cast<int>(m_map.size()) : 0;
    }

    const BaseMutexRef& GetOuterMutex() const { return m_outer; }
    const BaseMutexRef& GetContainerMutex() const { return m_lock; }
    // The entries, for an owner that holds the container lock.
    Map& Entries() { return m_map; }

private:
    void Erase(typename Map::iterator it) {
        base_container::DeleteValue(it->second);
        m_map.erase(it);
        m_cursor = m_map.end();
    }

    BaseMutexRef m_outer;
    BaseMutexRef m_lock;
    Map m_map;
    typename Map::iterator m_cursor;
};
