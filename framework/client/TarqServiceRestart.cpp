/*
 * Works out the restart command, checks the service name, runs the command as a child process and
 * reduces its outcome to a bool. Run gets the command from CommandPath, which reads the registry
 * afresh on each call, so a changed setting applies from the next restart. The name is checked
 * before the child is started, so a refused name starts no process.
 */
#include "framework/client/TarqServiceRestart.h"

#include <optional>
#include <string>
#include <vector>

#include "framework/base/UtilSystemInfo.h"
#include "platform/ChildProcess.h"
#include "platform/HostPath.h"
#include "platform/Registry.h"
#include "platform/ServiceControl.h"

namespace {

constexpr const char* kSetting = "TarqClientSessionProperty.restartCommand";

// The registry string of the setting; empty when it is missing or not a string.
std::string SettingText() {
    const std::string key =
        "SOFTWARE\\Korrin\\Tarq\\" + UtilSystemInfo().GetProgramName(false).ToStdString() + "\\conf";
    const std::optional<platform::RegistryKey> conf = platform::RegistryKey::Open(key);
    if (!conf) return {};
    const std::optional<platform::RegValue> value = conf->Read(kSetting);
    if (!value || value->type != platform::RegType::String) return {};
    std::string text(value->data.begin(), value->data.end());
    // Cuts at the first NUL, such as a stored terminator; without one, find gives npos and the
    // whole text stays.
    return text.substr(0, text.find('\0'));
}

}  // namespace

std::string TarqServiceRestart::CommandPath(const BaseString& confPath) {
    std::string command = SettingText();
    if (command.empty()) {
        std::string folder = confPath.ToStdString();
        const std::string conf = "conf\\";
        // "C:\Tarq\conf\" becomes "C:\Tarq\". The size test keeps the subtraction from wrapping on
        // a shorter path.
        if (folder.size() >= conf.size() && folder.compare(folder.size() - conf.size(), conf.size(), conf) == 0)
            folder.resize(folder.size() - conf.size());
        command = folder + "bin\\RestartService.sh";
    }
    return platform::HostPath(command);
}

bool TarqServiceRestart::Run(const BaseString& confPath, const char* serviceName, bool flag, int waitMs,
                             BaseLog& log) {
    // A null name counts as empty; building a std::string from null is undefined.
    const std::string name = serviceName ? serviceName : "";
    std::vector<std::string> argv{CommandPath(confPath)};
    // The flag sends even an empty name into the check, which refuses it.
    if (!name.empty() || flag) {
        if (!platform::IsValidServiceName(name)) {
            log.Error(0, "", BaseString("unsafe service name:" + name));
            return false;
        }
        argv.push_back(name);
    }
    platform::ChildProcess child;
    if (!child.Start(argv)) {
        log.Error(0, "restart command not started", BaseString(argv[0]));
        return false;
    }
    const std::optional<int> exitCode = child.Wait(waitMs);
    // No exit code means the wait ran out, which is kept apart from a non-zero exit.
    if (!exitCode) {
        log.Error(0, "restart command timeout", BaseString(argv[0]));
        return false;
    }
    if (*exitCode != 0) {
        log.Error(0, BaseString(argv[0]), "restart command failed", *exitCode);
        return false;
    }
    return true;
}
