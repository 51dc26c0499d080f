#pragma once

#include <string>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseString.h"

// Restarts a service of the installation on request, by running the restart command: the
// registry string "TarqClientSessionProperty.restartCommand" under the program's "conf" key
// (a Windows-style or host path), by default the installation's "bin\RestartService.sh"
// (the configuration folder without its last element "conf\", + "bin\RestartService.sh").
//
// The command is started from an argument vector (never through a shell), with the service
// name as its one argument; without a name it gets no argument and restarts what the
// installation restarts as a whole. A name must be [A-Za-z0-9._-]+, else nothing runs.
class TarqServiceRestart {
public:
    // With a non-empty name, or with the flag: restarts the named service (a flag without a
    // name is refused). Otherwise: the installation's restart. Waits up to waitMs (less
    // than zero: for ever) for the command to end; a command still running then is killed.
    // true only when the command ran and exited with 0; every other outcome is logged on
    // the given logger and answers false. Costs one process start.
    static bool Run(const BaseString& confPath, const char* serviceName, bool flag, int waitMs, BaseLog& log);

    // The command Run starts (host path).
    static std::string CommandPath(const BaseString& confPath);
};
