/*
 * Forwards to the singleton after testing that it exists, so callers need no check of their own. A
 * false answer does not tell a missing singleton from a refused operation.
 */
#include "framework/base/ThreadTrace.h"

bool ThreadTrace::IsActive() { return Instance() && Instance()->IsActive(); }

bool ThreadTrace::AddThread(uint32_t threadId) { return Instance() && Instance()->AddThread(threadId); }

bool ThreadTrace::DeleteThread(uint32_t threadId) { return Instance() && Instance()->DeleteThread(threadId); }

ThreadTraceEntry ThreadTrace::GetEntry(uint32_t threadId) {
    return Instance() ? Instance()->GetEntry(threadId) : ThreadTraceEntry(0, 0, kHandleNull);
}

ThreadTraceEntry ThreadTrace::GetCurrentEntry() {
    return Instance() ? Instance()->GetCurrentEntry() : ThreadTraceEntry(0, 0, kHandleNull);
}
