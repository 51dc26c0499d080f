#pragma once

#include <vector>

#include "framework/base/BaseString.h"

// A vector of whole numbers or texts (held by value) with a cursor and no lock: its
// owner serialises it. The cursor records the position last inserted at or removed from.
template <class E>
class UtilArray {
public:
    UtilArray() = default;
    UtilArray(const UtilArray&) = default;
    UtilArray& operator=(const UtilArray&) = default;
    virtual ~UtilArray() = default;

    // Inserts before the element at index when 0 <= index < size, else appends. true.
    bool InsertAt(const E& value, int index) {
        if (index >= 0 && index < GetSize()) {
            m_elements.insert(m_elements.begin() + index, value);
            m_cursor = index;
        } else {
            m_elements.push_back(value);
            m_cursor = GetSize() - 1;
        }
        return true;
    }

    // Removes the element at index (-1: the last); false for an empty array, index >= size
    // or below -1.
    bool RemoveAt(int index) {
        int size = GetSize();
        if (size == 0 || index >= size || index < -1) return false;
        if (index == -1) index = size - 1;
        m_cursor = index;
        m_elements.erase(m_elements.begin() + index);
        return true;
    }

    // The element at index; an empty text (or 0) outside the array.
    E GetAt(int index) const {
        if (index < 0 || index >= GetSize()) return Empty();
        return m_elements[static_cast<size_t>(index)];
    }

    int GetSize() const { return static_cast<int>(m_elements.size()); }
    int GetCursor() const { return m_cursor; }
    std::vector<E>& Elements() { return m_elements; }
    const std::vector<E>& Elements() const { return m_elements; }

private:
    static E Empty() {
        if constexpr (std::is_same_v<E, BaseString>)
            return BaseString("");
        else
            return E();
    }

    std::vector<E> m_elements;
    int m_cursor = 0;
};
