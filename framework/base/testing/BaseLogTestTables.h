#pragma once

#include "framework/base/BaseFactory.h"
#include "framework/base/BaseLogWin.h"
#include "framework/base/BaseLogWriterDebugWin.h"

// The log-writer table with the debugger sink at index 0 (slots 1 to 3 are left for the
// test: the daily-file sink, a RecordingLogWriter, ...) and the logger table, for tests
// of code that logs. Needs the mutex and string tables of BaseTestTables, built first.
// Loggers made by the test must go before this object does.
class BaseLogTestTables {
public:
    BaseLogTestTables()
        : m_writerTable(4), m_debugEntry(false, 0, 0, 0), m_logTable(1), m_logEntry(false, 0, 0, 0) {}

private:
    BaseLogWriterFactory m_writerTable;
    BaseFactoryEntry<BaseLogWriterDebugWin> m_debugEntry;
    BaseLogFactory m_logTable;
    BaseFactoryEntry<BaseLogWin> m_logEntry;
};
