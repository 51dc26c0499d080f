#pragma once

#include <iterator>
#include <list>

#include "framework/base/BaseContainerTraits.h"

// A list of owned handles guarded by a re-entrant container lock (code 0); indexes count
// from 0 at the head, -1 names the last element. Stored handles share the bodies of the
// handles given; GetAt answers a handle sharing the stored one.
template <class H>
class BaseObjetListLock {
public:
    using List = std::list<H*>;

    BaseObjetListLock() = default;
    BaseObjetListLock(const BaseObjetListLock&) = delete;
    BaseObjetListLock& operator=(const BaseObjetListLock&) = delete;
    virtual ~BaseObjetListLock() {
        base_container::UnboundedLock guard(m_lock, 0);
        DeleteAll();
    }

    // Number of elements; 0 on a time-out.
    int GetSize() {
        base_container::ScopedLock guard(m_lock, 0);
        return guard.Locked() ? static_cast<int>(m_list.size()) : 0;
    }

    // Inserts before the element at index; an index below 0 or at or beyond the size
    // appends. false on a time-out.
    bool InsertAt(const H& handle, int index) {
        base_container::ScopedLock guard(m_lock, 0);
        if (!guard.Locked()) return false;
        const int size = static_cast<int>(m_list.size());
        H* stored = base_container::NewShared(handle);
        if (index < 0 || index >= size)
            m_list.push_back(stored);
        else
            m_list.insert(std::next(m_list.begin(), index), stored);
        return true;
    }

    // A handle sharing the element at index (-1: the last); empty when out of range.
    H GetAt(int index) {
        base_container::ScopedLock guard(m_lock, 0);
        if (!guard.Locked() || m_list.empty() || index < -1 || index >= static_cast<int>(m_list.size()))
            return H(0, 0, kHandleNull);
        const H* stored = index == -1 ? m_list.back() : *std::next(m_list.begin(), index);
        return base_container::CopyOut<H>(stored);
    }

    // Removes and deletes the element at index (-1: the last; below -1: the first).
    // true when exactly one element went; false for an empty list, index >= size, a null
    // element or a time-out.
    bool RemoveAt(int index) {
        base_container::ScopedLock guard(m_lock, 0);
        if (!guard.Locked()) return false;
        const int before = static_cast<int>(m_list.size());
        if (before == 0 || index >= before) return false;
        auto it = index == -1 ? std::prev(m_list.end()) : index < -1 ? m_list.begin() : std::next(m_list.begin(), index);
        H* removed = *it;
        m_list.erase(it);
        delete removed;
        return removed != nullptr;
    }

    // Deletes every element, head first; false on a time-out.
    bool Clear() {
        base_container::ScopedLock guard(m_lock, 0);
        if (!guard.Locked()) return false;
        DeleteAll();
        return true;
    }

    const BaseMutexRef& GetOuterMutex() const { return m_outer; }
    const BaseMutexRef& GetContainerMutex() const { return m_lock; }
    // The elements, for an owner that holds the container lock.
    List& Elements() { return m_list; }

private:
    void DeleteAll() {
        while (!m_list.empty()) {
            H* head = m_list.front();
            m_list.pop_front();
            delete head;
        }
    }

    BaseMutexRef m_outer;
    BaseMutexRef m_lock;
    List m_list;
};
