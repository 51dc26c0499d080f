#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/ServiceStatus.h"

namespace platform {

// The status file of a service, what a status query reads: <machine root>/services/<name>.status.
// The name must be a valid service name (ServiceControl.h); the path is not checked here.
std::filesystem::path ServiceStatusPath(std::string_view serviceName);

// Writes the record to the status file (creating services/ when missing) through a temporary
// file and a rename, so that a reader sees the old or the new record. One file write and fsync.
bool WriteServiceStatusFile(std::string_view serviceName, const ServiceStatusRecord& record);

// The record in the status file; nullopt when there is none or it cannot be read or parsed.
std::optional<ServiceStatusRecord> ReadServiceStatusFile(std::string_view serviceName);

// True when a status file exists, whatever it holds.
bool ServiceStatusFileExists(std::string_view serviceName);

}  // namespace platform
