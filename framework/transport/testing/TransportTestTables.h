#pragma once

#include "framework/base/BaseFactory.h"
#include "framework/base/testing/BaseThreadTestTable.h"
#include "framework/base/testing/RecordingLogWriter.h"
#include "framework/base/testing/UtilSystemInfoTestTable.h"
#include "framework/transport/TarqTransportSocket.h"
#include "framework/values/testing/TarqMessageTestTables.h"
#include "platform/testing/ScopedMachineRoot.h"

// The tables that transports need, for tests and benchmarks until the program set-up exists: a
// fresh machine root (registry and folders), messages with their trees and blocks, a recorder of
// every log entry at the file sink's slot (1), worker threads, system information and an empty
// transport table of eight slots, which the test fills with the bodies it uses. Handles made by
// the test must go before this object does.
class TransportTestTables {
public:
    static constexpr int kFileSink = 1;

    TransportTestTables() : m_recorder(false, 0, kFileSink, 0), m_transportTable(TarqTransportSocket::TABLE_SIZE) {}

    static RecordingLogWriter& Recorder() { return *RecordingLogWriter::At(kFileSink); }

private:
    platform::ScopedMachineRoot m_root;
    TarqMessageTestTables m_messages;
    BaseFactoryEntry<RecordingLogWriter> m_recorder;
    BaseThreadTestTable m_threads;
    UtilSystemInfoTestTable m_info;
    TarqTransportSocketFactory m_transportTable;
};
