#pragma once

#include <memory>

#include "framework/base/BaseFactory.h"
#include "framework/base/BaseMutexWin.h"
#include "framework/base/BaseStringWin.h"

// The mutex and string tables with their prototypes, for tests of the base types. The
// tables live as long as the object; they are torn down in reverse order.
class BaseTestTables {
public:
    BaseTestTables()
        : m_mutexTable(1), m_mutexEntry(false, 0, 0, 0), m_stringTable(1), m_stringEntry(false, 0, 0, 0) {}

private:
    BaseMutexFactory m_mutexTable;
    BaseFactoryEntry<BaseMutexWin> m_mutexEntry;
    BaseStringFactory m_stringTable;
    BaseFactoryEntry<BaseStringWin> m_stringEntry;
};
