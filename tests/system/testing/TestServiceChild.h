#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/system/testing/ServiceChild.h"
#include "tests/system/testing/ServiceMachine.h"

// tarq.testsvc as a child process on a machine of its own: its configuration folder holds a
// discovery configuration that gives "tarq.testsvc" (group 0) a free loopback port, and the
// base and service configuration files with the "/test/" settings the test chooses.
class TestServiceChild {
public:
    // Writes, below the machine root, the discovery configuration with this port (a free loopback
    // port when 0) and the configuration files, the service's with these elements below "<test>".
    // The port.
    static uint16_t WriteConfiguration(const std::filesystem::path& root, const std::string& testElements = "",
                                       int port = 0) {
        if (port == 0) port = ServiceMachine::FreePort();
        ServiceMachine::WriteDiscovery(root, {{"tarq.testsvc", port}});
        const std::filesystem::path conf = ServiceMachine::ConfFolder(root);
        ServiceMachine::WriteValues(conf, "tarq_config.xml", "<common><name value=\"base\"/></common>");
        ServiceMachine::WriteValues(conf, "tarq.testsvc_config.xml", "<test>" + testElements + "</test>");
        return static_cast<uint16_t>(port);
    }

    // The same below this child's machine root.
    void Configure(const std::string& testElements = "", int port = 0) {
        m_port = WriteConfiguration(m_machine.Root(), testElements, port);
    }

    // Starts the program under the test's notification socket (with this descriptor limit when
    // above 0) and waits for its first report: true when it reported running.
    bool Start(const std::string& program, int descriptorLimit = 0) {
        m_child = std::make_unique<ServiceChild>(program, m_machine.Root().string());
        return m_child->Start({}, descriptorLimit);
    }

    // Asks the program to stop and waits for it: its exit code.
    std::optional<int> Stop() { return m_child ? m_child->Stop() : std::nullopt; }

    uint16_t Port() const { return m_port; }
    int Pid() const { return m_child ? m_child->Pid() : 0; }
    const std::filesystem::path& Root() const { return m_machine.Root(); }

private:
    ServiceMachine m_machine;
    std::unique_ptr<ServiceChild> m_child;
    uint16_t m_port = 0;
};
