#pragma once

#include "framework/base/BaseMutexRef.h"

// Scoped guard over a BaseMutexRef's mutex: unlocks on leaving scope when it holds it.
class BaseLock {
public:
    explicit BaseLock(const BaseMutexRef& mutex);
    BaseLock(const BaseLock&) = delete;
    BaseLock& operator=(const BaseLock&) = delete;
    virtual ~BaseLock();

    // false without a mutex, when this guard already holds it, or on time-out.
    bool Lock(int code);
    // false when not held; otherwise the mutex's Unlock answer.
    bool Unlock();
    // The code of the site that holds the mutex now (-1: free or no mutex).
    int GetHolderCode() const;

private:
    BaseMutex* m_mutex;
    int m_code = -1;
};
