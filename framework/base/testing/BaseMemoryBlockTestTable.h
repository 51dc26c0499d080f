#pragma once

#include "framework/base/BaseMemoryBlockFactory.h"

// The memory-block table with its eight size-class pools, for tests of code that uses
// memory blocks. Needs the mutex, string and logger tables (BaseTestTables,
// BaseLogTestTables), built first; blocks made by the test must go before this object.
class BaseMemoryBlockTestTable {
public:
    BaseMemoryBlockTestTable() { m_table.RegisterSizeClasses(); }

    BaseMemoryBlockFactory& Table() { return m_table; }

private:
    BaseMemoryBlockFactory m_table;
};
