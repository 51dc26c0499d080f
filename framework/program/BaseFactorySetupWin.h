#pragma once

#include "framework/base/BaseFactory.h"
#include "framework/base/BaseLogWin.h"
#include "framework/base/BaseLogWriterDebugWin.h"
#include "framework/base/BaseLogWriterFileWin.h"
#include "framework/base/BaseMemoryBlockFactory.h"
#include "framework/base/BaseMutexWin.h"
#include "framework/base/BaseStopWatchWin.h"
#include "framework/base/BaseStringWin.h"
#include "framework/base/BaseThreadShareWin.h"
#include "framework/base/BaseThreadTable.h"
#include "framework/base/BaseThreadWin.h"
#include "framework/base/BaseTimeWin.h"
#include "framework/base/ThreadTraceEntryImp.h"
#include "framework/base/ThreadTraceWin.h"
#include "framework/values/UtilValueImp.h"

// First set-up step: the tables of the basic types and their prototypes, made in member order
// and ended in reverse (each token unregisters, and so deletes, its prototype before its table
// goes). The mutex table comes first: every other table makes its mutex from it. Nothing starts.
class BaseFactorySetupWin {
public:
    BaseFactorySetupWin();
    BaseFactorySetupWin(const BaseFactorySetupWin&) = delete;
    BaseFactorySetupWin& operator=(const BaseFactorySetupWin&) = delete;
    virtual ~BaseFactorySetupWin();

    // Ends every framework thread (BaseThreadTable::ExitAll); the tear-down's first step.
    void ExitThreads();

private:
    // The memory-block table with its eight size classes, 20 blocks of the smallest made ready.
    struct MemoryBlocks {
        MemoryBlocks();
        BaseMemoryBlockFactory table;
    };

    BaseMutexFactory m_mutexTable{1};
    BaseFactoryEntry<BaseMutexWin> m_mutex{false, 0, 0, 0};
    BaseLogWriterFactory m_logWriterTable{4};
    BaseFactoryEntry<BaseLogWriterDebugWin> m_debugWriter{false, 0, 0, 0};
    BaseFactoryEntry<BaseLogWriterFileWin> m_fileWriter{false, 0, 1, 0};
    BaseStringFactory m_stringTable{1};
    BaseFactoryEntry<BaseStringWin> m_string{false, 0, 0, 0};
    BaseLogFactory m_logTable{1};
    BaseFactoryEntry<BaseLogWin> m_log{false, 0, 0, 0};
    BaseStopWatchFactory m_stopWatchTable{1};
    BaseFactoryEntry<BaseStopWatchWin> m_stopWatch{false, 0, 0, 0};
    ThreadTraceFactory m_threadTraceTable{1};
    BaseFactoryEntry<ThreadTraceWin> m_threadTrace{false, 0, 0, 0};
    ThreadTraceEntryFactory m_threadTraceEntryTable{1};
    BaseFactoryEntry<ThreadTraceEntryImp> m_threadTraceEntry{false, 0, 0, 0};
    BaseThreadTable m_threadTable{2};
    BaseFactoryEntry<BaseThreadWin> m_thread{false, 0, 0, 0};
    BaseFactoryEntry<BaseThreadShareWin> m_threadShare{false, 0, 1, 0};
    UtilValueFactory m_valueTable{1};
    BaseFactoryEntry<UtilValueImp> m_value{false, 0, 0, 0};
    MemoryBlocks m_memoryBlocks;
    BaseTimeFactory m_timeTable{1};
    BaseFactoryEntry<BaseTimeWin> m_time{false, 0, 0, 0};
};
