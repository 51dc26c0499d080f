/*
 * Writes paired opening and closing lines around a stack scope through the calling thread's entry.
 * The constructor settles once whether the scope is active and which entry it holds; Trace and the
 * destructor reuse that answer. The depth lives in the entry, so nested scopes share it and must
 * end in reverse order.
 */
#include "framework/base/ThreadTraceScope.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "framework/base/ThreadTrace.h"

namespace {

// The singleton's flag without making an accessor, which would take a mutex from the
// mutex table on every scope.
ThreadTrace* ActiveTrace() {
    ThreadTraceFactory* table = ThreadTraceFactory::Instance();
    ThreadTrace* trace = table ? table->GetPrototype(0) : nullptr;
    return trace && trace->IsActive() ? trace : nullptr;
}

BaseString Tabs(int depth) { return BaseString(std::string(depth > 0 ? depth : 0, '\t')); }

}  // namespace

ThreadTraceScope::ThreadTraceScope(BaseLog& log, const char* format, ...) : m_entry(0, 0, kHandleNull) {
    ThreadTrace* trace = ActiveTrace();
    m_active = trace != nullptr;
    if (!m_active) return;
    m_entry.Assign(trace->GetCurrentEntry());
    if (!m_entry.IsValid() && log.GetLevel() < kLogDebug) return;
    char text[kTextCapacity];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (!m_entry.IsValid()) {
        log.Debug(0, "", text);
        return;
    }
    // The increase follows the opening line: at depth 1 that line gets one tab and lines inside
    // get two.
    m_entry.Log(kLogDebug, 0, Tabs(m_entry.GetDepth()), std::string(text) + "{");
    m_entry.IncreaseDepth();
}

ThreadTraceScope::~ThreadTraceScope() {
    if (!m_active || !m_entry.IsValid()) return;
    // Decreased first, so the brace lines up with its opening line: depth 2 becomes 1, one tab.
    m_entry.DecreaseDepth();
    m_entry.Log(kLogDebug, 0, Tabs(m_entry.GetDepth()), "}");
}

void ThreadTraceScope::Trace(const char* format, ...) {
    if (!m_active || !m_entry.IsValid()) return;
    char text[kTextCapacity];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    m_entry.Log(kLogDebug, 0, Tabs(m_entry.GetDepth()), text);
}
