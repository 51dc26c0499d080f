#pragma once

#include "framework/base/BaseFactory.h"
#include "framework/base/BaseThreadShareWin.h"
#include "framework/base/BaseThreadWin.h"

// The worker-thread table with BaseThreadWin at index 0 and BaseThreadShareWin at 1, for
// tests of code that runs threads. Needs the mutex, string and logger tables
// (BaseTestTables, BaseLogTestTables), built first; threads made by the test must go
// before this object.
class BaseThreadTestTable {
public:
    BaseThreadTestTable() : m_table(2), m_dedicated(false, 0, 0, 0), m_shared(false, 0, 1, 0) {}

private:
    BaseThreadFactory m_table;
    BaseFactoryEntry<BaseThreadWin> m_dedicated;
    BaseFactoryEntry<BaseThreadShareWin> m_shared;
};
