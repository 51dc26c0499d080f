#pragma once

#include "framework/base/BaseFactory.h"
#include "framework/base/BaseTimeWin.h"
#include "framework/base/testing/BaseLogTestTables.h"
#include "framework/base/testing/BaseMemoryBlockTestTable.h"
#include "framework/base/testing/BaseTestTables.h"

// The tables that the record-file library needs, for its tests and fuzz target: mutexes, strings,
// loggers, time stamps and the memory-block pools. Handles made by the user must go before this
// object does.
class RecordTestTables {
public:
    RecordTestTables() : m_timeTable(1), m_timeEntry(false, 0, 0, 0) {}

private:
    BaseTestTables m_base;
    BaseLogTestTables m_log;
    BaseTimeFactory m_timeTable;
    BaseFactoryEntry<BaseTimeWin> m_timeEntry;
    BaseMemoryBlockTestTable m_blocks;
};
