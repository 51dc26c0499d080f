/*
 * Holds the real state behind the handle, a logger and a depth counter, with no locking.
 */
#include "framework/base/ThreadTraceEntryImp.h"

ThreadTraceEntryImp::ThreadTraceEntryImp(int) : ThreadTraceEntry(BaseBodyTag{}), m_log(5) {}

ThreadTraceEntry* ThreadTraceEntryImp::NewInstance(int argument) {
    // With nothrow a failed allocation yields null instead of an exception, so the caller must
    // test the result.
    return new (std::nothrow) ThreadTraceEntryImp(argument);
}

bool ThreadTraceEntryImp::SetName(const BaseString& name) { return m_log.SetName(name); }

bool ThreadTraceEntryImp::Log(int level, int code, const BaseString& text, const BaseString& text2) {
    return m_log.Log(level, code, text, text2);
}

int ThreadTraceEntryImp::SetDepth(int depth) { return m_depth = depth; }
int ThreadTraceEntryImp::GetDepth() { return m_depth; }
int ThreadTraceEntryImp::IncreaseDepth() { return ++m_depth; }
int ThreadTraceEntryImp::DecreaseDepth() { return --m_depth; }
