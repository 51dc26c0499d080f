#pragma once

#include <vector>

#include "framework/base/BaseContainerTraits.h"

// A vector of owned handles guarded by a re-entrant container lock. The owner appends
// under the container lock with a code of its own (Elements()); the array reads, removes
// and clears with its own codes.
template <class H>
class BaseObjetArrayLock {
public:
    static constexpr int kCodeClear = 4;
    static constexpr int kCodeRemove = 10;
    static constexpr int kCodeSize = 12;
    static constexpr int kCodeGet = 13;

    BaseObjetArrayLock() = default;
    BaseObjetArrayLock(const BaseObjetArrayLock&) = delete;
    BaseObjetArrayLock& operator=(const BaseObjetArrayLock&) = delete;
    virtual ~BaseObjetArrayLock() {
        base_container::UnboundedLock guard(m_lock, kCodeClear);
        DeleteAll();
    }

    int GetSize() {
        base_container::ScopedLock guard(m_lock, kCodeSize);
        return guard.Locked() ? static_cast<int>(m_elements.size()) : 0;
    }

    // A handle sharing the element at index; empty for an index outside the array
    // (also -1), a null element or a time-out.
    H GetAt(int index) {
        base_container::ScopedLock guard(m_lock, kCodeGet);
        if (!guard.Locked() || index < 0 || index >= static_cast<int>(m_elements.size()))
            return H(0, 0, kHandleNull);
        return base_container::CopyOut<H>(m_elements[static_cast<size_t>(index)]);
    }

    // Removes and deletes the element at index (-1: the last) and closes the gap; true
    // when exactly one element went.
    bool RemoveAt(int index) {
        base_container::ScopedLock guard(m_lock, kCodeRemove);
        if (!guard.Locked()) return false;
        int before = GetSize();
        if (before == 0 || index >= before || index < -1) return false;
        if (index == -1) index = before - 1;
        m_cursor = index;
        H* removed = m_elements[static_cast<size_t>(index)];
        m_elements.erase(m_elements.begin() + index);
        delete removed;
        return GetSize() == before - 1;
    }

    // Deletes every element from the front; does nothing on a time-out.
    void Clear() {
        base_container::ScopedLock guard(m_lock, kCodeClear);
        if (guard.Locked()) DeleteAll();
    }

    const BaseMutexRef& GetOuterMutex() const { return m_outer; }
    const BaseMutexRef& GetContainerMutex() const { return m_lock; }
    // The elements, for an owner that holds the container lock.
    std::vector<H*>& Elements() { return m_elements; }
    // The position last removed from.
    int GetCursor() const { return m_cursor; }

private:
    void DeleteAll() {
        for (H* element : m_elements) delete element;
        m_elements.clear();
    }

    BaseMutexRef m_outer;
    BaseMutexRef m_lock;
    std::vector<H*> m_elements;
    int m_cursor = 0;
};
