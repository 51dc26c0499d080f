#pragma once

#include "framework/base/BaseHandle.h"
#include "framework/base/BaseString.h"

// The trace state of one thread: a value handle over a ThreadTraceEntryImp body made by
// ThreadTraceEntryFactory (index 0): a logger named after the thread and the nesting
// depth of its open scopes. An entry is used only by its own thread, so the depth takes
// no lock. Entries cannot be copied: copy them as reference handles. Without body the
// operations answer false, or -1 for the depth operations.
class ThreadTraceEntry : public BaseHandle<ThreadTraceEntry> {
public:
    using Family = BaseHandle<ThreadTraceEntry>;
    TARQ_HANDLE_CONSTRUCTORS(ThreadTraceEntry, Family)

    virtual ThreadTraceEntry& operator=(const ThreadTraceEntry& h);

    // Names the entry's logger, which reads its registry level.
    virtual bool SetName(const BaseString& name);
    // BaseLog::Log of the entry's logger.
    virtual bool Log(int level, int code, const BaseString& text, const BaseString& text2);
    // Sets the depth and answers it.
    virtual int SetDepth(int depth);
    virtual int GetDepth();
    // The new depth.
    virtual int IncreaseDepth();
    virtual int DecreaseDepth();

protected:
    explicit ThreadTraceEntry(BaseBodyTag) : Family(BaseBodyTag{}) {}
};

using ThreadTraceEntryFactory = BaseFactory<ThreadTraceEntry>;
