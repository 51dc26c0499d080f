#pragma once

#include "framework/base/BaseLog.h"
#include "framework/base/ThreadTraceEntry.h"

// The entry body: a logger of initial level 5 and the depth, 0 at creation. Not
// copyable (CloneInstance answers null).
class ThreadTraceEntryImp : public ThreadTraceEntry {
public:
    explicit ThreadTraceEntryImp(int ignored);

    using ThreadTraceEntry::operator=;

    ThreadTraceEntry* NewInstance(int argument) override;

    bool SetName(const BaseString& name) override;
    bool Log(int level, int code, const BaseString& text, const BaseString& text2) override;
    int SetDepth(int depth) override;
    int GetDepth() override;
    int IncreaseDepth() override;
    int DecreaseDepth() override;

private:
    BaseLog m_log;
    int m_depth = 0;
};
