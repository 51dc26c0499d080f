#pragma once

#include "framework/base/BaseMutexRef.h"

class BaseLog;
class BaseLogOnFirstUse;

// Scoped guard over a BaseMutexRef's mutex: unlocks on leaving scope when it holds it.
class BaseLock {
public:
    explicit BaseLock(const BaseMutexRef& mutex);
    BaseLock(const BaseLock&) = delete;
    BaseLock& operator=(const BaseLock&) = delete;
    virtual ~BaseLock();

    // false without a mutex, when this guard already holds it, or on time-out.
    bool Lock(int code);
    // The lock step of every site that reports its own time-out: Lock(code), and when that
    // fails one entry to log at level with the site's code, origin, text and the holder's
    // code as its value (LogValue). Same thread rules as Lock; a successful Lock costs
    // nothing more.
    bool Lock(int code, BaseLog& log, const char* origin, const char* text = "mutex timeout", int level = 2);
    // The same with a logger made only when the entry is written.
    bool Lock(int code, const BaseLogOnFirstUse& log, const char* origin, const char* text = "mutex timeout",
              int level = 2);
    // false when not held; otherwise the mutex's Unlock answer.
    bool Unlock();
    // The code of the site that holds the mutex now (-1: free or no mutex).
    int GetHolderCode() const;

private:
    // The time-out entry of a failed Lock; false.
    bool TimedOut(int code, BaseLog& log, const char* origin, const char* text, int level) const;

    BaseMutex* m_mutex;
    int m_code = -1;
};
