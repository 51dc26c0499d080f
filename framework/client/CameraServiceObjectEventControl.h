#pragma once

#include <string>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseLogWriter.h"
#include "platform/TimedMutex.h"

// The event-log sink: the log writer at index 2 of BaseLogWriterFactory, one per process.
// Loggers hand it every written entry to which an event-log point applies; it turns the
// entry into a record for the outside event-log service ("tarq.eventlog.local[0]",
// interface "control.eventlog") over a control client session.
//
// This build has no client sessions yet: a control session cannot be started, so Write
// drops every entry (answers false) and sends nothing. Lock, Unlock, ThreadCall and Exit
// answer false.
class CameraServiceObjectEventControl : public BaseLogWriter {
public:
    static constexpr int kWaitMs = 1000;

    explicit CameraServiceObjectEventControl(int ignored);
    CameraServiceObjectEventControl(const CameraServiceObjectEventControl&) = delete;
    CameraServiceObjectEventControl& operator=(const CameraServiceObjectEventControl&) = delete;

    // number1 is the entry's value (not sent), number2 the point type, text the error path,
    // text2 the point name. Waits at most 1000 ms for the sink's mutex; false when the
    // entry was dropped.
    bool Write(int level, int number1, int number2, const char* text, const char* text2) override;
    // Stores the text as the service name of the records; true.
    bool SetPath(const char* text, int number1, int number2, int number3) override;

private:
    BaseLog m_log;
    platform::TimedMutex m_mutex;
    std::string m_serviceName;
};
