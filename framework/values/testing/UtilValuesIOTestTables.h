#pragma once

#include "framework/base/BaseFactory.h"
#include "framework/base/testing/BaseMemoryBlockTestTable.h"
#include "framework/base/testing/UtilSystemInfoTestTable.h"
#include "framework/values/UtilValuesCipherImp.h"
#include "framework/values/UtilValuesIOXML.h"
#include "framework/values/testing/UtilValuesTestTables.h"

// The tables that the values-file reader and the configuration cipher need, for tests,
// fuzz targets and benchmarks until the program set-up exists: those of UtilValuesTestTables,
// memory blocks, system information (which makes its folders under the machine root, so
// point TARQ_ROOT somewhere first), the cipher and the values-file reader. Handles made by
// the user must go before this object does.
class UtilValuesIOTestTables {
public:
    UtilValuesIOTestTables()
        : m_cipherTable(1), m_cipherEntry(false, 0, 0, 0), m_ioTable(1), m_ioEntry(false, 0, 0, 0) {}

private:
    UtilValuesTestTables m_values;
    BaseMemoryBlockTestTable m_blocks;
    UtilSystemInfoTestTable m_systemInfo;
    UtilValuesCipherFactory m_cipherTable;
    BaseFactoryEntry<UtilValuesCipherImp> m_cipherEntry;
    UtilValuesIOFactory m_ioTable;
    BaseFactoryEntry<UtilValuesIOXML> m_ioEntry;
};
