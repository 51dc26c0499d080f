#pragma once

#include <functional>
#include <new>
#include <type_traits>

#include "framework/base/BaseMutexRef.h"
#include "framework/base/BaseString.h"

// Shared rules of the framework containers: the key order and how owned handle values
// are stored, copied out and deleted.
namespace base_container {

// Texts order by BaseStringOrder (strict weak), numbers by their own type's order
// (an unsigned key type orders unsigned).
template <class K>
struct KeyOrder {
    using type = std::less<K>;
};
template <>
struct KeyOrder<BaseString> {
    using type = BaseStringOrder;
};

// A value that is a handle pointer is owned: the container stores a new reference
// handle sharing the given one, copies out a handle sharing the stored one, and deletes
// the stored handle (which releases its reference) when the entry goes.
template <class V>
inline constexpr bool kOwning = std::is_pointer_v<V>;

template <class V>
using Handle = std::remove_pointer_t<V>;

template <class H>
H* NewShared(const H& h) {
    return new (std::nothrow) H(h, kHandleReference);
}

template <class H>
H CopyOut(const H* stored) {
    return stored ? H(*stored) : H(0, 0, kHandleNull);
}

template <class V>
void DeleteValue(V& value) {
    if constexpr (kOwning<V>) {
        delete value;
        value = nullptr;
    }
}

// Holds a container lock for one operation when it could be taken in time.
class ScopedLock {
public:
    ScopedLock(const BaseMutexRef& ref, int code) : m_mutex(ref.Get()), m_locked(m_mutex && m_mutex->Lock(code)) {}
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;
    ~ScopedLock() {
        if (m_locked) m_mutex->Unlock(0);
    }
    bool Locked() const { return m_locked; }

private:
    BaseMutex* m_mutex;
    bool m_locked;
};

// Holds a container lock without a time limit: destructors and their final Clear must
// not free what another thread is still walking.
class UnboundedLock {
public:
    explicit UnboundedLock(const BaseMutexRef& ref, int code)
        : m_mutex(ref.Get()), m_locked(m_mutex && m_mutex->LockUnbounded(code)) {}
    UnboundedLock(const UnboundedLock&) = delete;
    UnboundedLock& operator=(const UnboundedLock&) = delete;
    ~UnboundedLock() {
        if (m_locked) m_mutex->Unlock(0);
    }

private:
    BaseMutex* m_mutex;
    bool m_locked;
};

}  // namespace base_container
