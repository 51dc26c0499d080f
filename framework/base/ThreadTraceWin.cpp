/*
 * Keeps one trace entry per registered thread in a map and finds it again by thread id. Each map
 * operation first takes the map's outer mutex, and without it adding and deleting answer false.
 * The active flag is fixed in the constructor and read without a lock.
 */
#include "framework/base/ThreadTraceWin.h"

#include "framework/base/BaseLock.h"
#include "platform/ThreadId.h"

namespace {

constexpr int kAddCode = 1;
constexpr int kDeleteCode = 2;
constexpr int kCurrentCode = 3;
constexpr int kEntryCode = 4;

}  // namespace

ThreadTraceWin::ThreadTraceWin(int) : ThreadTrace(BaseBodyTag{}), m_log(5) {
    m_log.SetName("ThreadTrace");
    m_active = m_log.GetLevel() >= kLogDebug;
}

bool ThreadTraceWin::IsActive() { return m_active; }

bool ThreadTraceWin::AddThread(uint32_t threadId) {
    BaseLock lock(m_entries.GetOuterMutex());
    if (!lock.Lock(kAddCode, m_log, "")) return false;
    ThreadTraceEntry entry(0, 0, kHandleReference);
    return entry.IsValid() && m_entries.Add(threadId, entry);
}

bool ThreadTraceWin::DeleteThread(uint32_t threadId) {
    BaseLock lock(m_entries.GetOuterMutex());
    if (!lock.Lock(kDeleteCode, m_log, "")) return false;
    // Find sets the cursor that DeleteCurrent works on, so both stay under one lock.
    return m_entries.Find(threadId) && m_entries.DeleteCurrent();
}

ThreadTraceEntry ThreadTraceWin::Find(uint32_t threadId, int code) {
    BaseLock lock(m_entries.GetOuterMutex());
    // A failed lock gives a valid but detached entry, while an unknown thread gives a null handle,
    // which a scope notices through IsValid.
    if (!lock.Lock(code, m_log, "")) return ThreadTraceEntry(0, 0, kHandleReference);
    if (!m_entries.Find(threadId)) return ThreadTraceEntry(0, 0, kHandleNull);
    return m_entries.GetSecond();
}

ThreadTraceEntry ThreadTraceWin::GetEntry(uint32_t threadId) { return Find(threadId, kEntryCode); }

ThreadTraceEntry ThreadTraceWin::GetCurrentEntry() { return Find(platform::CurrentThreadId(), kCurrentCode); }
