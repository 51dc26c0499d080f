/*
 * Guards one mutex for a scope. m_code is both the site's code and the held flag: -1 means not
 * held, so codes must be zero or more. The logging forms try the plain Lock first and write an
 * entry only when it fails.
 */
#include "framework/base/BaseLock.h"

#include "framework/base/BaseLog.h"
#include "framework/base/BaseLogOnFirstUse.h"

BaseLock::BaseLock(const BaseMutexRef& mutex) : m_mutex(mutex.Get()) {}

BaseLock::~BaseLock() { Unlock(); }

bool BaseLock::Lock(int code) {
    if (!m_mutex || m_code >= 0) return false;
    if (!m_mutex->Lock(code)) return false;
    m_code = code;
    return true;
}

bool BaseLock::Lock(int code, BaseLog& log, const char* origin, const char* text, int level) {
    return Lock(code) || TimedOut(code, log, origin, text, level);
}

bool BaseLock::Lock(int code, const BaseLogOnFirstUse& log, const char* origin, const char* text, int level) {
    return Lock(code) || TimedOut(code, log.Get(), origin, text, level);
}

bool BaseLock::TimedOut(int code, BaseLog& log, const char* origin, const char* text, int level) const {
    // The holder is read after the failure, so it may have changed or be -1 by now.
    log.LogValue(level, code, origin, text, GetHolderCode());
    return false;
}

bool BaseLock::Unlock() {
    if (!m_mutex || m_code < 0) return false;
    // Cleared first, so a repeated Unlock answers false.
    m_code = -1;
    return m_mutex->Unlock(0);
}

int BaseLock::GetHolderCode() const { return m_mutex ? m_mutex->GetLastCode() : -1; }
