#pragma once

#include "framework/base/BaseLog.h"
#include "framework/base/BaseObjetMapLock.h"
#include "framework/base/ThreadTrace.h"

// The thread-trace singleton. Its logger is named "ThreadTrace" at construction; the
// trace is active when that logger's level (the registry value "ThreadTrace") is then 6
// or more, and stays so for the life of the process. Entries live in a locked map from
// thread id to an owned reference handle; the map's outer mutex serialises the
// operations (lock codes 1 AddThread, 2 DeleteThread, 3 GetCurrentEntry, 4 GetEntry),
// and a time-out is logged as "mutex timeout" at ERROR.
class ThreadTraceWin : public ThreadTrace {
public:
    explicit ThreadTraceWin(int ignored);

    bool IsActive() override;
    bool AddThread(uint32_t threadId) override;
    bool DeleteThread(uint32_t threadId) override;
    // On a lock time-out: a fresh entry that belongs to no thread (its logger writes
    // nothing at DEBUG).
    ThreadTraceEntry GetEntry(uint32_t threadId) override;
    ThreadTraceEntry GetCurrentEntry() override;

private:
    ThreadTraceEntry Find(uint32_t threadId, int code);

    BaseLog m_log;
    bool m_active;
    BaseObjetMapLock<uint32_t, ThreadTraceEntry*> m_entries;
};
