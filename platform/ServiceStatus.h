#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Service states and controls by their Windows numbers.
enum ServiceState : uint32_t {
    kServiceStopped = 1,
    kServiceStartPending = 2,
    kServiceStopPending = 3,
    kServiceRunning = 4,
    kServiceContinuePending = 5,
    kServicePausePending = 6,
    kServicePaused = 7,
};

enum ServiceControl : uint32_t {
    kServiceControlStop = 1,
    kServiceControlPause = 2,
    kServiceControlContinue = 3,
    kServiceControlInterrogate = 4,
};

// The seven fields of a Windows service status record, which every status report carries whole.
struct ServiceStatus {
    uint32_t serviceType = 0;
    uint32_t currentState = 0;
    uint32_t controlsAccepted = 0;
    int32_t win32ExitCode = 0;
    int32_t serviceSpecificExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;

    bool operator==(const ServiceStatus&) const = default;
};

// The word a report carries as STATUS=: "running", "paused", "stopped", or for the pending states
// "start-pending", "stop-pending", "continue-pending", "pause-pending"; "unknown" otherwise.
std::string_view ServiceStateWord(uint32_t state);

// The record's fields as "NAME=value" lines, each ended by "\n", in this order: TARQ_STATE,
// TARQ_WIN32_EXIT_CODE, TARQ_SERVICE_EXIT_CODE, TARQ_CHECK_POINT, TARQ_WAIT_HINT, TARQ_TYPE,
// TARQ_CONTROLS. Numbers in decimal; the two exit codes signed.
std::string ServiceStatusFields(const ServiceStatus& status);

// A status record with the process that reported it, as the status file holds it.
struct ServiceStatusRecord {
    ServiceStatus status;
    int processId = 0;
};

// The text of a status file: "STATUS=<word>\n", the fields of ServiceStatusFields, "PID=<pid>\n".
std::string ServiceStatusFileText(const ServiceStatusRecord& record);

// Reads the text of a status file. Lines may come in any order and other names are skipped;
// nullopt when one of the seven fields or PID is missing, or a number is malformed or out of range.
std::optional<ServiceStatusRecord> ParseServiceStatusFile(std::string_view text);

}  // namespace platform
