#pragma once

#include "framework/base/BaseObject.h"

// The mutex interface. Bodies are made by the mutex table (BaseMutexFactory) and are not
// reference counted: each BaseMutexRef owns one. The interface itself answers every
// operation with failure.
class BaseMutex : public BaseObject {
public:
    using InterfaceType = BaseMutex;

    // Waits at most the mutex's wait time; true when the caller now holds it. The code
    // names the lock site and is kept as the holder's code until Unlock.
    bool Lock(int code) override;
    // Releases one level; always true, also when the caller does not hold it.
    bool Unlock(int code) override;
    bool ThreadCall(int kind) override;
    bool Exit() override;
    // Makes a new body with the given wait time (ms; 0 or less: 2000).
    virtual BaseMutex* NewInstance(int waitMs);
    // The code of the last successful Lock; -1 when free.
    virtual int GetLastCode();
    // Waits without a time limit; used only by container destructors, which must not
    // free what another thread is still walking.
    virtual bool LockUnbounded(int code);
};
