#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/testing/ScopedNotifySocket.h"

// One program run as its service manager would run it: a child process with the machine root the
// test gives (TARQ_ROOT) under a notification socket of the test's own (NOTIFY_SOCKET), whose
// status reports the test reads one by one. The destructor stops a child still running.
class ServiceChild {
public:
    // One status report: its "NAME=value" lines ("STATUS", "READY", "TARQ_STATE", ...).
    using Report = std::map<std::string, std::string>;

    static Report Parse(const std::string& datagram) {
        Report report;
        size_t start = 0;
        while (start < datagram.size()) {
            size_t end = datagram.find('\n', start);
            if (end == std::string::npos) end = datagram.size();
            const std::string line = datagram.substr(start, end - start);
            const size_t equals = line.find('=');
            if (equals != std::string::npos) report[line.substr(0, equals)] = line.substr(equals + 1);
            start = end + 1;
        }
        return report;
    }

    ServiceChild(std::string program, std::string root) : m_program(std::move(program)), m_root(std::move(root)) {}
    ~ServiceChild() {
        if (m_child.Pid() > 0 && !m_child.Wait(0)) Stop();
    }
    ServiceChild(const ServiceChild&) = delete;
    ServiceChild& operator=(const ServiceChild&) = delete;

    // A variable that the program's later launches get besides TARQ_ROOT and NOTIFY_SOCKET.
    void SetEnvironment(const std::string& name, const std::string& value) { m_environment.emplace_back(name, value); }

    // Starts the program with the arguments (and this descriptor limit when above 0); false when
    // it cannot be started.
    bool Launch(const std::vector<std::string>& arguments = {}, int descriptorLimit = 0) {
        std::vector<std::string> argv{m_program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        platform::ChildProcess::Options options;
        options.descriptorLimit = descriptorLimit;
        options.environment = {{"TARQ_ROOT", m_root}, {"NOTIFY_SOCKET", m_notify.Address()}};
        options.environment.insert(options.environment.end(), m_environment.begin(), m_environment.end());
        return m_child.Start(argv, options);
    }
    // The next status report; an empty one when none came within the time.
    Report NextReport(int timeoutMs = 20000) {
        const std::optional<std::string> datagram = m_notify.Receive(timeoutMs);
        return datagram ? Parse(*datagram) : Report();
    }
    // Launches and waits for the first report: true when it reported running.
    bool Start(const std::vector<std::string>& arguments = {}, int descriptorLimit = 0) {
        return Launch(arguments, descriptorLimit) && NextReport()["STATUS"] == "running";
    }

    bool Signal(platform::ProcessSignal signal) { return m_child.Signal(signal); }
    // Asks the program to stop and waits for it: its exit code.
    std::optional<int> Stop(int timeoutMs = 20000) {
        if (m_child.Pid() <= 0) return std::nullopt;
        m_child.Signal(platform::ProcessSignal::Terminate);
        return m_child.Wait(timeoutMs);
    }
    std::optional<int> Wait(int timeoutMs) { return m_child.Wait(timeoutMs); }

    int Pid() const { return m_child.Pid(); }

private:
    std::string m_program;
    std::string m_root;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_environment;
    platform::ScopedNotifySocket m_notify;
    platform::ChildProcess m_child;
};
