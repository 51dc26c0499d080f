#pragma once

#include "framework/base/BaseLog.h"
#include "framework/base/ThreadTraceEntry.h"

// A call-trace scope on the stack, opened as the first statement of a method:
//   ThreadTraceScope scope(m_log, "TarqTransportSocketUdpWin::init(%d)", port);
// While the trace is active and the calling thread is registered, it writes the
// formatted text and "{" at DEBUG when it begins and "}" when it ends, indented by one
// tab per nesting level (the indentation is the entry's text, the line its second
// text). On an active trace but an unregistered thread it writes the text once through
// the given logger at DEBUG, if that logger is at level 6 or more. With the trace off
// (the normal case) it costs one flag query and formats nothing. Texts are cut to 199
// characters.
class ThreadTraceScope {
public:
    ThreadTraceScope(BaseLog& log, const char* format, ...) __attribute__((format(printf, 3, 4)));
    ~ThreadTraceScope();
    ThreadTraceScope(const ThreadTraceScope&) = delete;
    ThreadTraceScope& operator=(const ThreadTraceScope&) = delete;

    // A line one tab deeper than the scope's opening line.
    void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));

    static constexpr int kTextCapacity = 200;  // with the terminator

private:
    bool m_active;
    ThreadTraceEntry m_entry;
};
