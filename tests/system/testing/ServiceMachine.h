#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "framework/transport/testing/RawSocketPeer.h"
#include "platform/Registry.h"
#include "platform/testing/ScopedMachineRoot.h"

// The machine a system test runs its programs on: a fresh machine root (TARQ_ROOT of this process
// while the object lives, so registry values written here are the programs' too), the discovery
// configuration with the services the test names, the configuration and settings layers it writes,
// and the programs' daily log files.
class ServiceMachine {
public:
    // The configuration folder ("tarq_config", "<name>_config", the discovery configuration) and the
    // settings folder ("<name>_setting", "<name>_patch.xml") below a machine root.
    static std::filesystem::path ConfFolder(const std::filesystem::path& root) {
        return root / "drive_c" / "Program Files" / "Korrin" / "Tarq" / "conf";
    }
    static std::filesystem::path SettingFolder(const std::filesystem::path& root) {
        return root / "drive_c" / "ProgramData" / "Korrin" / "Tarq" / "conf";
    }
    static std::filesystem::path LogFolder(const std::filesystem::path& root) {
        return root / "drive_c" / "ProgramData" / "Korrin" / "Tarq" / "log";
    }

    // Writes a values file with these elements below "<values>" into the folder (made when missing).
    static void WriteValues(const std::filesystem::path& folder, const std::string& fileName,
                            const std::string& elements) {
        std::filesystem::create_directories(folder);
        std::ofstream(folder / fileName, std::ios::binary)
            << "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<values>" << elements << "</values>\r\n";
    }

    // A loopback port free at the time of the call (raw_peer::FreePort).
    static uint16_t FreePort() { return raw_peer::FreePort(); }

    // Writes the discovery configuration of a machine root: each service (group 0, 127.0.0.1) with its
    // port.
    static void WriteDiscovery(const std::filesystem::path& root, const std::map<std::string, int>& ports) {
        std::string entries;
        for (const auto& [name, port] : ports)
            entries += "<_service><name value=\"" + name + "\"/><group type=\"long\" value=\"0\"/>"
                       "<ip value=\"127.0.0.1\"/><port type=\"long\" value=\"" + std::to_string(port) +
                       "\"/></_service>";
        WriteValues(ConfFolder(root), "tarq.discovery_config.xml", "<serviceList>" + entries + "</serviceList>");
    }

    // Gives the service a port in the discovery configuration (a free loopback port when 0) and
    // answers it.
    uint16_t AddService(const std::string& serviceName, int port = 0) {
        m_ports[serviceName] = port == 0 ? FreePort() : port;
        WriteDiscovery(Root(), m_ports);
        return static_cast<uint16_t>(m_ports[serviceName]);
    }
    // The service's port, 0 when it has none.
    uint16_t Port(const std::string& serviceName) const {
        const auto found = m_ports.find(serviceName);
        return found == m_ports.end() ? 0 : static_cast<uint16_t>(found->second);
    }

    // A configuration layer ("tarq_config.xml", "<name>_config.xml") or a settings layer
    // ("<name>_setting.xml", "<name>_patch.xml").
    void WriteConfig(const std::string& fileName, const std::string& elements) const {
        WriteValues(ConfFolder(Root()), fileName, elements);
    }
    void WriteSetting(const std::string& fileName, const std::string& elements) const {
        WriteValues(SettingFolder(Root()), fileName, elements);
    }

    // Registry values below HKEY_LOCAL_MACHINE: the tuning values of a program live in
    // "SOFTWARE\Korrin\Tarq\<program>\conf", its log levels in "...\<program>\log".
    static bool SetDword(const std::string& key, const std::string& name, uint32_t value) {
        return platform::RegistryKey::OpenOrCreate(key).WriteDword(name, value);
    }
    static bool SetString(const std::string& key, const std::string& name, const std::string& text) {
        return platform::RegistryKey::OpenOrCreate(key).WriteString(name, text);
    }

    // Every line of the program's daily log files, oldest file first.
    std::vector<std::string> LogLines(const std::string& programName) const {
        std::vector<std::filesystem::path> files;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(LogFolder(Root()), error))
            if (entry.path().filename().string().starts_with(programName + "-")) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        std::vector<std::string> lines;
        for (const std::filesystem::path& file : files) {
            std::ifstream in(file);
            for (std::string line; std::getline(in, line);) lines.push_back(line);
        }
        return lines;
    }

    // The lines of the program's daily log files that hold the text.
    std::vector<std::string> LogLinesWith(const std::string& programName, const std::string& text) const {
        std::vector<std::string> found;
        for (const std::string& line : LogLines(programName))
            if (line.find(text) != std::string::npos) found.push_back(line);
        return found;
    }

    // How often the program logged an entry whose line ends in a tab and the text: one for each
    // such line, and N for each line of it that a folding logger ended in "\trepeated N".
    int LogOccurrences(const std::string& programName, const std::string& text) const {
        const std::string end = "\t" + text;
        const std::string folded = end + "\trepeated ";
        int count = 0;
        for (const std::string& line : LogLines(programName)) {
            const size_t at = line.rfind(folded);
            if (at != std::string::npos && line.find('\t', at + folded.size()) == std::string::npos)
                count += std::atoi(line.c_str() + at + folded.size());
            else
                count += line.ends_with(end);
        }
        return count;
    }

    const std::filesystem::path& Root() const { return m_root.Path(); }

private:
    platform::ScopedMachineRoot m_root;
    std::map<std::string, int> m_ports;
};
