#pragma once

#include "framework/base/BaseFactory.h"
#include "framework/base/BaseTimeWin.h"
#include "framework/base/testing/BaseLogTestTables.h"
#include "framework/base/testing/BaseTestTables.h"
#include "framework/values/UtilValueImp.h"
#include "framework/values/UtilValuesNodeImp.h"
#include "framework/values/UtilValuesTreeImp.h"

// The tables that value trees need, for tests and benchmarks until the program set-up
// exists: mutexes, strings, loggers (log-writer slots 1 to 3 free), time stamps, typed
// values, nodes and trees (index 1 of the tree table is left for the message body).
// Handles made by the user must go before this object does.
class UtilValuesTestTables {
public:
    UtilValuesTestTables()
        : m_timeTable(1),
          m_timeEntry(false, 0, 0, 0),
          m_valueTable(1),
          m_valueEntry(false, 0, 0, 0),
          m_nodeTable(1),
          m_nodeEntry(false, 0, 0, 0),
          m_treeTable(2),
          m_treeEntry(false, 0, 0, 0) {}

private:
    BaseTestTables m_base;
    BaseLogTestTables m_log;
    BaseTimeFactory m_timeTable;
    BaseFactoryEntry<BaseTimeWin> m_timeEntry;
    UtilValueFactory m_valueTable;
    BaseFactoryEntry<UtilValueImp> m_valueEntry;
    UtilValuesNodeFactory m_nodeTable;
    BaseFactoryEntry<UtilValuesNodeImp> m_nodeEntry;
    UtilValuesFactory m_treeTable;
    BaseFactoryEntry<UtilValuesTreeImp> m_treeEntry;
};
