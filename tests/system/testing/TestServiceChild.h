#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "framework/transport/testing/RawSocketPeer.h"
#include "platform/ChildProcess.h"
#include "platform/ScopedMachineRoot.h"
#include "platform/ScopedNotifySocket.h"

// tarq.testsvc as a child process with a machine root of its own: its configuration folder holds
// a discovery configuration that gives "tarq.testsvc" (group 0) a free loopback port, and the
// base and service configuration files with the "/test/" settings the test chooses.
class TestServiceChild {
public:
    // The configuration folder below a machine root.
    static std::filesystem::path ConfFolder(const std::filesystem::path& root) {
        return root / "drive_c" / "Program Files" / "Korrin" / "Tarq" / "conf";
    }

    // Writes, below the machine root, the discovery configuration with this port (a free loopback
    // port when 0) and the configuration files, the service's with these elements below "<test>".
    // The port.
    static uint16_t WriteConfiguration(const std::filesystem::path& root, const std::string& testElements = "",
                                       int port = 0) {
        if (port == 0) {
            platform::SocketAddress free;
            { platform::Socket probe = raw_peer::Listen(free); }
            port = free.port;
        }
        std::filesystem::create_directories(ConfFolder(root));
        WriteValues(root, "tarq.discovery_config.xml",
                    "<serviceList><_service><name value=\"tarq.testsvc\"/><group type=\"long\" value=\"0\"/>"
                    "<ip value=\"127.0.0.1\"/><port type=\"long\" value=\"" +
                        std::to_string(port) + "\"/></_service></serviceList>");
        WriteValues(root, "tarq_config.xml", "<common><name value=\"base\"/></common>");
        WriteValues(root, "tarq.testsvc_config.xml", "<test>" + testElements + "</test>");
        return static_cast<uint16_t>(port);
    }

    // The same below this child's machine root.
    void Configure(const std::string& testElements = "", int port = 0) {
        m_port = WriteConfiguration(m_root.Path(), testElements, port);
    }

    // Starts the program under the test's notification socket (with this descriptor limit when
    // above 0) and waits for its first report: true when it reported running.
    bool Start(const std::string& program, int descriptorLimit = 0) {
        platform::ChildProcess::Options options;
        options.descriptorLimit = descriptorLimit;
        options.environment = {{"TARQ_ROOT", m_root.Path().string()}, {"NOTIFY_SOCKET", m_notify.Address()}};
        if (!m_child.Start({program}, options)) return false;
        const std::optional<std::string> report = m_notify.Receive(20000);
        return report && report->find("STATUS=running") != std::string::npos;
    }

    // Asks the program to stop and waits for it: its exit code.
    std::optional<int> Stop() {
        if (m_child.Pid() <= 0) return std::nullopt;
        m_child.Signal(platform::ProcessSignal::Terminate);
        return m_child.Wait(20000);
    }

    ~TestServiceChild() {
        if (m_child.Pid() > 0 && !m_child.Wait(0)) Stop();
    }

    uint16_t Port() const { return m_port; }
    int Pid() const { return m_child.Pid(); }
    const std::filesystem::path& Root() const { return m_root.Path(); }

private:
    static void WriteValues(const std::filesystem::path& root, const std::string& fileName,
                            const std::string& elements) {
        std::ofstream(ConfFolder(root) / fileName, std::ios::binary)
            << "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<values>" << elements << "</values>\r\n";
    }

    platform::ScopedMachineRoot m_root;
    platform::ScopedNotifySocket m_notify;
    platform::ChildProcess m_child;
    uint16_t m_port = 0;
};
