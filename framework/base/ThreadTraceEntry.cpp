/*
 * Forwards each operation to the handle's body and substitutes a fixed answer when there is none.
 */
#include "framework/base/ThreadTraceEntry.h"

ThreadTraceEntry& ThreadTraceEntry::operator=(const ThreadTraceEntry& h) {
    CopyAssign(h);
    return *this;
}

bool ThreadTraceEntry::SetName(const BaseString& name) { return GetBody() && GetBody()->SetName(name); }

bool ThreadTraceEntry::Log(int level, int code, const BaseString& text, const BaseString& text2) {
    return GetBody() && GetBody()->Log(level, code, text, text2);
}

// The -1 for a missing body can also be a real depth, since the body decreases its counter without
// a lower limit.
int ThreadTraceEntry::SetDepth(int depth) { return GetBody() ? GetBody()->SetDepth(depth) : -1; }
int ThreadTraceEntry::GetDepth() { return GetBody() ? GetBody()->GetDepth() : -1; }
int ThreadTraceEntry::IncreaseDepth() { return GetBody() ? GetBody()->IncreaseDepth() : -1; }
int ThreadTraceEntry::DecreaseDepth() { return GetBody() ? GetBody()->DecreaseDepth() : -1; }
