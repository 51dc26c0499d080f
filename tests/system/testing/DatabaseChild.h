#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/system/testing/ServiceChild.h"
#include "tests/system/testing/ServiceMachine.h"
#include "tests/system/testing/SspPacketPeer.h"

// tarq.database.lm300 as a child process on a machine of its own: the discovery configuration
// gives the service a free loopback port (or the one the test names), the settings layer holds what
// the test writes, and its clients hold control sessions at "tarq.database.lm300[0]".
class DatabaseChild {
public:
    static constexpr const char* kService = "tarq.database.lm300";
    static constexpr const char* kNode = "node=\"tarq.database.lm300[0]\"";
    static constexpr const char* kInterface = "control.database";

    explicit DatabaseChild(int port = 0) { m_port = m_machine.AddService(kService, port); }

    // The settings layer "tarq.database.lm300_setting.xml" with these elements.
    void Settings(const std::string& elements) const {
        m_machine.WriteSetting(std::string(kService) + "_setting.xml", elements);
    }
    // A database folder of the test's own, as the "/DBFolderPath" setting writes it (with its
    // trailing separator), and the settings naming it with the file name.
    std::filesystem::path Folder() const { return m_machine.Root() / "alarmdb"; }
    void UseFolder(const std::string& fileName = "alarm.db", const std::string& more = "") const {
        Settings("<DBFolderPath value=\"" + Folder().string() + "/\"/><DBFileName value=\"" + fileName +
                 "\"/>" + more);
    }

    // Launches the program (with these variables) and answers its first status report.
    ServiceChild::Report Launch(const std::vector<std::pair<std::string, std::string>>& environment = {}) {
        m_child = std::make_unique<ServiceChild>(DATABASE_LM300_PATH, m_machine.Root().string());
        for (const auto& [name, value] : environment) m_child->SetEnvironment(name, value);
        if (!m_child->Launch()) return {};
        return m_child->NextReport();
    }
    bool Start(const std::vector<std::pair<std::string, std::string>>& environment = {}) {
        return Launch(environment)["STATUS"] == "running";
    }
    std::optional<int> Stop() { return m_child ? m_child->Stop() : std::nullopt; }
    bool Running() { return m_child && !m_child->Wait(0); }

    // Connects the peer and starts a control session: the session number, -1 when refused.
    int Open(ssp_peer::Peer& peer) const {
        if (!peer.Connect(m_port)) return -1;
        const std::optional<ssp_peer::Packet> started =
            peer.Ask(ssp_peer::Request(-1, "START", kInterface, {kNode}));
        return started && started->command == "OK.START" ? started->session : -1;
    }

    // How many log lines hold the text.
    int Logged(const std::string& text) const {
        int count = 0;
        for (const std::string& line : m_machine.LogLines(kService))
            count += line.find(text) != std::string::npos;
        return count;
    }
    // Waits up to limitMs for a log line with the text: whether one came.
    bool WaitForLog(const std::string& text, int limitMs) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (Logged(text) == 0) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }

    uint16_t Port() const { return m_port; }
    int Pid() const { return m_child ? m_child->Pid() : 0; }
    const ServiceMachine& Machine() const { return m_machine; }

private:
    ServiceMachine m_machine;
    std::unique_ptr<ServiceChild> m_child;
    uint16_t m_port = 0;
};
