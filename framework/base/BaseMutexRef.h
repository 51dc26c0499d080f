#pragma once

#include "framework/base/BaseMutex.h"

// Owns one mutex made by the mutex table; null when the table does not exist.
class BaseMutexRef {
public:
    // waitMs 0 or less gives the default of 2000 ms.
    explicit BaseMutexRef(int waitMs = 0, int index = 0);
    // An empty reference: no mutex is made (Get() is null, a BaseLock on it fails).
    struct Empty {};
    explicit BaseMutexRef(Empty) : m_index(0) {}
    BaseMutexRef(const BaseMutexRef&) = delete;
    BaseMutexRef& operator=(const BaseMutexRef&) = delete;
    virtual ~BaseMutexRef();

    // Hands the mutex back to the table; the reference is empty afterwards.
    virtual void Release();

    BaseMutex* Get() const { return m_mutex; }

private:
    BaseMutex* m_mutex = nullptr;
    int m_index;
};
