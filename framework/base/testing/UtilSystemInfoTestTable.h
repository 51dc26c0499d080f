#pragma once

#include "framework/base/BaseFactory.h"
#include "framework/base/UtilSystemInfoWin.h"

// The system-information table with its singleton, which reads the registry and makes its
// folders under the current machine root when this object is made. Needs the mutex,
// string and logger tables (BaseTestTables, BaseLogTestTables), built first.
class UtilSystemInfoTestTable {
public:
    UtilSystemInfoTestTable() : m_table(1), m_entry(false, 0, 0, 0) {}

private:
    UtilSystemInfoFactory m_table;
    BaseFactoryEntry<UtilSystemInfoWin> m_entry;
};
