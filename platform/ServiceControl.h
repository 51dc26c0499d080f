#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ServiceStatus.h"

namespace platform {

// The manager side of the service manager, shaped after the Windows service functions that
// install, query and remove a service. A service is a systemd unit <unit folder>/<name>.service,
// enabled the way `systemctl enable` does it; none of this needs a running systemd.

// A service name is one or more of A-Z a-z 0-9 "." "_" "-".
bool IsValidServiceName(std::string_view name);

// $TARQ_UNIT_DIR, or /etc/systemd/system when it is unset or empty; read at every call.
std::filesystem::path ServiceUnitFolder();

// The unit text of a service, or nullopt when a text cannot be put into a unit: the description
// holds a control character or ends with a backslash (a continuation line); the path is not
// absolute, holds a control character, a backslash or a quote, or is not UTF-8 (systemd would
// not run it).
//   [Unit] Description=<description, "%" as "%%">
//   [Service] Type=notify, ExecStart=<the path quoted>, Environment="TARQ_ROOT=<machine root>" when
//   TARQ_ROOT is set
//   [Install] WantedBy=multi-user.target
std::optional<std::string> ServiceUnitText(std::string_view description, std::string_view executablePath);

// Windows CreateService with its description: writes the unit (created whole or not at all, never
// over an existing one) and enables it (a link in multi-user.target.wants/), then runs
// `systemctl daemon-reload` when systemd is running. False, leaving nothing behind, when the name
// is not valid, the unit exists, ServiceUnitText refuses, or a file cannot be written.
bool CreateService(std::string_view serviceName, std::string_view description, std::string_view executablePath);

// Windows OpenService: true when the service's unit exists.
bool ServiceExists(std::string_view serviceName);

// Windows QueryServiceStatus: the last record the service reported (status file), except that a
// service whose reporting process no longer lives (or never reported) is stopped. nullopt when the
// name is not valid, the service does not exist, or its status file cannot be read.
std::optional<ServiceStatus> QueryServiceStatus(std::string_view serviceName);

// Windows DeleteService: removes the enabling link, the unit and the status file, then runs
// `systemctl daemon-reload` when systemd is running. False when the name is not valid or the unit
// cannot be removed. It does not look at the state; callers query it first.
bool DeleteService(std::string_view serviceName);

}  // namespace platform
