#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/ServiceStatus.h"

namespace platform {

// The service side of the service manager, shaped after the Windows service functions: a
// dispatcher that holds the main thread, a control handler that it calls there, and status reports.
//
// Controls arrive as signals: SIGTERM and SIGINT stop (1), SIGUSR1 pause (2), SIGUSR2 continue (3),
// SIGHUP interrogate (4). The dispatcher blocks them in the calling thread, so that every thread
// created afterwards has them blocked too, and reads them through a signalfd in its poll loop;
// they stay blocked when it returns. Nothing else of the process may wait for these signals.

// 0 is no handle.
using ServiceStatusHandle = uint32_t;

// Runs the dispatcher of one service on the calling thread (the main thread): starts a thread
// that runs `serviceMain`, then calls the registered control handler on the calling thread for
// each control, one at a time, until the service has reported stopped and `serviceMain` has
// returned. True when it ran so; false at once, running nothing, when the process is not under a
// service manager (NOTIFY_SOCKET unset or malformed, ServiceNotify.h), when the name is not a valid
// service name (ServiceControl.h), when a dispatcher already
// runs, or when its descriptors or thread cannot be made. A control that arrives before a handler
// is registered waits for the handler.
bool StartServiceCtrlDispatcher(std::string_view serviceName, std::function<void()> serviceMain);

// Registers the control handler of the running dispatcher's service; called by the service main
// function. 0 when no dispatcher runs, `serviceName` is not its service, or a handler is already
// registered.
ServiceStatusHandle RegisterServiceCtrlHandler(std::string_view serviceName,
                                               std::function<void(uint32_t control)> handler);

// Reports the whole record: the status file with this process's id (ServiceStatusFile.h), then
// one sd_notify datagram ("READY=1" with the first running report, "STOPPING=1" with a stopped
// one, "STATUS=" the state word, then the record's fields, ServiceStatus.h). A stopped
// report lets the dispatcher return once the service main function has returned too. False when
// the handle is not the running dispatcher's, or the datagram or the file could not be written
// (the report still counts). Safe from any thread; reports are sent in the order they are made.
bool SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status);

}  // namespace platform
