#pragma once

#include <atomic>

#include "framework/base/BaseMutex.h"
#include "platform/TimedMutex.h"

// The one mutex body: unnamed, re-entrant, timed. m_lastCode is a single value, not a
// stack: a nested Lock overwrites it and the inner Unlock clears it.
class BaseMutexWin : public BaseMutex {
public:
    static constexpr int kDefaultWaitMs = 2000;

    explicit BaseMutexWin(int waitMs);

    bool Lock(int code) override;
    bool Unlock(int code) override;
    BaseMutex* NewInstance(int waitMs) override;
    int GetLastCode() override;
    bool LockUnbounded(int code) override;

    int GetTimeout() const { return m_timeout; }

private:
    platform::TimedMutex m_handle;
    int m_timeout;
    std::atomic<int> m_lastCode{-1};
};
