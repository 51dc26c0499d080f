#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "framework/base/TarqService.h"
#include "platform/ServiceDispatcher.h"
#include "platform/ServiceStatus.h"

// Makes a program's application object: new, constructor without arguments; null when it
// cannot be allocated.
using TarqServiceFactory = TarqService* (*)();

// The process entry that every program shares: the command line, installing and removing the
// service, and running as that service (the service main function and the control handler),
// driving the application object through TarqService.
//
// Command line, the first argument compared ignoring ASCII case:
//   install [service name] [description]  -> "Install succeeded\n", exit 0 / "Install failed\n", -1
//   uninstall [service name]               -> "Uninstall succeeded\n", 0 / "Uninstall failed\n", -1
//                                             ("Service not stopped\n" first when it runs)
//   anything else                          -> runs as the service; exit 0 when the dispatcher
//                                             returns or cannot start (not under a service manager)
//
// Running: the service main thread creates the application object, calls Start(0) and reports
// running, or stopped with Win32 exit code -1 and then stops and deletes the object; no pending
// state is ever reported. Controls run on the main thread: stop calls Stop, deletes the object
// and reports stopped; pause and continue report paused or running when the object agrees; any
// other control re-reports the record. One mutex guards the record and the object: the service
// main thread holds it from the object's creation to the start's report, so a control arriving
// meanwhile waits for that report and never meets a half-started object.
class TarqServiceEntry {
public:
    // What each program's main returns: `serviceName` is its default service name, `displayName`
    // its display name and the default description; `factory` makes its application object.
    static int Main(int argc, char* argv[], const char* serviceName, const char* displayName,
                    TarqServiceFactory factory);

    TarqServiceEntry(const char* serviceName, const char* displayName, TarqServiceFactory factory);
    TarqServiceEntry(const TarqServiceEntry&) = delete;
    TarqServiceEntry& operator=(const TarqServiceEntry&) = delete;

    int Run(int argc, char* argv[]);
    // Creates the service under the current service name with the current description.
    bool InstallService();
    // Deletes the service under the current service name when it is stopped.
    bool UninstallService();
    // The service main function; runs on the dispatcher's service thread.
    void ServiceMain();
    // 0 when the application object exists and its Start(0) answered true, else -1.
    int TarqServiceInit();
    // The control handler; runs on the main thread inside the dispatcher.
    void ServiceCtrlHandler(uint32_t control);

private:
    // Sends the record; traces `failureText` when the report fails. Needs m_mutex.
    void Report(const char* failureText);
    // Stops and deletes the application object, if any. Needs m_mutex.
    void EndService();

    const std::string m_defaultServiceName;
    std::string m_serviceName;
    const std::string m_displayName;
    std::string m_description;
    const TarqServiceFactory m_factory;

    std::mutex m_mutex;  // guards the three members below
    platform::ServiceStatusHandle m_statusHandle = 0;
    platform::ServiceStatus m_status;
    TarqService* m_service = nullptr;
};
