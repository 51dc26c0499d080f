/*
 * Wraps a timed mutex and records the code of the latest successful Lock, so a waiter that times
 * out can still read the holder's code.
 */
#include "framework/base/BaseMutexWin.h"

#include <new>

BaseMutexWin::BaseMutexWin(int waitMs) : m_timeout(waitMs > 0 ? waitMs : kDefaultWaitMs) {}

bool BaseMutexWin::Lock(int code) {
    if (!m_handle.Lock(m_timeout)) return false;
    m_lastCode.store(code, std::memory_order_relaxed);
    return true;
}

bool BaseMutexWin::LockUnbounded(int code) {
    if (!m_handle.Lock(-1)) return false;
    m_lastCode.store(code, std::memory_order_relaxed);
    return true;
}

bool BaseMutexWin::Unlock(int) {
    // Cleared before the release: afterwards another thread may already have stored its own code,
    // which this would wipe out.
    m_lastCode.store(-1, std::memory_order_relaxed);
    m_handle.Unlock();
    return true;
}

BaseMutex* BaseMutexWin::NewInstance(int waitMs) { return new (std::nothrow) BaseMutexWin(waitMs); }

int BaseMutexWin::GetLastCode() { return m_lastCode.load(std::memory_order_relaxed); }
