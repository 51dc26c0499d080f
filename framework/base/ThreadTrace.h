#pragma once

#include <cstdint>

#include "framework/base/BaseAccessor.h"
#include "framework/base/ThreadTraceEntry.h"

// Accessor of the thread-trace singleton ThreadTraceWin (index 0 of ThreadTraceFactory):
// the switchable call trace per registered worker thread. Every operation forwards to
// the singleton and answers false or a handle without body when there is none.
class ThreadTrace : public BaseAccessor<ThreadTrace> {
public:
    // The argument is ignored; the singleton is fetched at once.
    explicit ThreadTrace(int argument = 0, int typeIndex = 0)
        : BaseAccessor<ThreadTrace>(argument, typeIndex) {}

    // Whether tracing is on for this process (fixed when the singleton was made).
    virtual bool IsActive();
    // A new entry for the id; false when it already has one or on a lock time-out.
    virtual bool AddThread(uint32_t threadId);
    // Removes and destroys the id's entry; false when there is none or on a time-out.
    virtual bool DeleteThread(uint32_t threadId);
    // A reference to the id's entry; a handle without body when there is none.
    virtual ThreadTraceEntry GetEntry(uint32_t threadId);
    // GetEntry for the calling thread.
    virtual ThreadTraceEntry GetCurrentEntry();

protected:
    explicit ThreadTrace(BaseBodyTag) : BaseAccessor<ThreadTrace>(BaseBodyTag{}) {}
};

using ThreadTraceFactory = BaseFactory<ThreadTrace>;
