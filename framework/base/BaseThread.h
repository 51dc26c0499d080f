#pragma once

#include "framework/base/BaseHandle.h"
#include "framework/base/BaseString.h"

// The framework's worker thread: a value handle over a body of BaseThreadFactory, index 0
// BaseThreadWin (a dedicated thread for one owner) or 1 BaseThreadShareWin (one thread
// serving the pending calls of many owners in turn). The body runs its owners' ThreadCall
// on its own operating-system thread, never under a lock of its own, and creates that
// thread on the first Start (AddClient for a shared thread), never at construction.
// Bodies cannot be copied: a deep copy yields a handle without body; owners hold members
// or reference handles. Without body the operations answer false, GetPriority 0.
class BaseThread : public BaseHandle<BaseThread> {
public:
    using Family = BaseHandle<BaseThread>;
    TARQ_HANDLE_CONSTRUCTORS(BaseThread, Family)

    virtual BaseThread& operator=(const BaseThread& h) {
        CopyAssign(h);
        return *this;
    }

    // The object whose ThreadCall the dedicated thread runs (not owned; a thread already
    // created keeps the owner it started with), and, when given, the logger's name.
    virtual bool SetOwner(BaseObject* owner, const BaseString& name);
    // Shared thread: drops the owner's pending call; when the owner's call is running on
    // another thread, waits for it to return (about 10 s at most). false on a dedicated thread.
    virtual bool DeleteClient(BaseObject* owner);
    // The logger's level, then its name (whose registry level may override the level).
    virtual bool SetLog(int level, const BaseString& name);
    // Calls ThreadCall(kind) once after firstWait ms (-1: the period), or, with repeat, at a
    // fixed rate of one call per period ms measured from the first call. A thread that is
    // running takes the new period at its next wait and the rest when it next goes idle.
    // false without owner or after Exit.
    virtual bool Start(int kind, bool repeat, int period, int firstWait);
    // No further call until the next Start; a call in progress completes.
    virtual bool Suspend();
    // Shared thread: one ThreadCall(kind) of the owner on the shared thread, in ascending
    // owner order among the pending owners; adding a pending owner again only changes its
    // kind. false on a dedicated thread and after Exit.
    virtual bool AddClient(int kind, BaseObject* owner);
    // Dedicated thread: with runNow a call of kind (-1: the Start kind) at once, then the
    // schedule again after wait ms (-1: the period); without it the next call comes after
    // wait ms and uses kind once. A restart during a call takes effect when it returns.
    virtual bool Restart(bool runNow, int kind, int wait);
    // -2 lowest, -1 below normal, 0 normal, 1 above normal, 2 highest, 3 time-critical;
    // other values answer false. Recorded, and applied to the thread when it exists (or
    // when it is created); false when the system refuses (logged).
    virtual bool SetPriority(int priority);
    virtual int GetPriority();

protected:
    explicit BaseThread(BaseBodyTag) : Family(BaseBodyTag{}) {}
};

using BaseThreadFactory = BaseFactory<BaseThread>;
