#pragma once

#include "framework/base/BaseFactory.h"
#include "framework/base/testing/BaseMemoryBlockTestTable.h"
#include "framework/values/TarqMessageImp.h"
#include "framework/values/UtilValuesMessageImp.h"
#include "framework/values/testing/UtilValuesTestTables.h"

// The tables that messages need, for tests and benchmarks until the program set-up
// exists: those of value trees with the message value body at index 1, the memory-block
// pools and the message table. Log-writer slots 1 to 3 stay free for the test. Handles
// made by the user must go before this object does.
class TarqMessageTestTables {
public:
    TarqMessageTestTables()
        : m_messageValuesEntry(false, 0, 1, 0), m_messageTable(1), m_messageEntry(false, 0, 0, 0) {}

private:
    UtilValuesTestTables m_values;
    BaseFactoryEntry<UtilValuesMessageImp> m_messageValuesEntry;
    BaseMemoryBlockTestTable m_blocks;
    TarqMessageFactory m_messageTable;
    BaseFactoryEntry<TarqMessageImp> m_messageEntry;
};
