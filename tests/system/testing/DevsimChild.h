#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/transport/testing/RawSocketPeer.h"
#include "platform/ChildProcess.h"

// Tests that need a simulated device start it with this; TARQ_DEVSIM_PATH is given by the
// test's CMake target (CHILDREN tarq-devsim).
namespace devsim_child {

// A running tarq-devsim with one unit, and its ports by name.
class Device {
public:
    explicit Device(const std::string& path = TARQ_DEVSIM_PATH) : Device(1, path) {}
    // A tarq-devsim with `units` units (and the further options given): unit i's ports are
    // Port(name, i).
    explicit Device(int units, const std::string& path = TARQ_DEVSIM_PATH, const std::vector<std::string>& options = {}) {
        // Unique across the test processes that run at once: under a sanitizer's allocator two
        // processes of one test binary give their fixtures the same address.
        m_portsFile = (std::filesystem::temp_directory_path() /
                       ("devsim-ports-" + std::to_string(std::random_device{}()) + "-" +
                        std::to_string(reinterpret_cast<uintptr_t>(this))))
                          .string();
        std::vector<std::string> argv = {path, "--units", std::to_string(units), "--ports-file", m_portsFile};
        argv.insert(argv.end(), options.begin(), options.end());
        for (size_t i = 0; i + 1 < options.size(); ++i) {
            if (options[i] == "--address") m_ip = platform::ParseIPv4(options[i + 1]).value_or(platform::kLoopbackAddress);
        }
        EXPECT_TRUE(m_child.Start(argv));
        for (int waited = 0; waited < 10000 && !std::filesystem::exists(m_portsFile); waited += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream in(m_portsFile);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string word;
            fields >> word >> word;  // "unit <i>"
            std::map<std::string, uint16_t>& ports = m_units.emplace_back();
            std::string name;
            int port = 0;
            while (fields >> name >> port) ports[name] = static_cast<uint16_t>(port);
        }
        if (m_units.empty()) m_units.emplace_back();
    }
    ~Device() { std::filesystem::remove(m_portsFile); }

    platform::Socket Connect(const std::string& port, int unit = 0) {
        return raw_peer::Connect(platform::SocketAddress{m_ip, Port(port, unit)});
    }
    uint16_t Port(const std::string& port, int unit = 0) const { return m_units.at(static_cast<size_t>(unit)).at(port); }
    // The device's process id, for benchmarks that read its processor time.
    int Pid() const { return m_child.Pid(); }
    // One control command of a unit: "OK\n" when taken.
    std::string Control(const std::string& line, int unit = 0) {
        platform::Socket control = Connect("control", unit);
        raw_peer::SendAll(control, line + "\n");
        return ReadUntil(control, "\n");
    }
    std::string Transcript(const std::string& port, int unit = 0) {
        platform::Socket control = Connect("control", unit);
        raw_peer::SendAll(control, "transcript " + port + "\n");
        return ReadLastUntil(control, "END\n");
    }
    static std::string ReadUntil(platform::Socket& socket, const std::string& end) {
        std::string bytes;
        while (bytes.size() < end.size() || bytes.compare(bytes.size() - end.size(), end.size(), end) != 0) {
            const std::string more = raw_peer::RecvExactly(socket, 1);
            if (more.empty()) break;
            bytes += more;
        }
        return bytes;
    }
    // As ReadUntil, in pieces, for a peer that sends nothing after the end text: a long transcript
    // read a byte at a time takes seconds.
    static std::string ReadLastUntil(platform::Socket& socket, const std::string& end) {
        std::string bytes;
        char piece[65536];
        while (bytes.size() < end.size() || bytes.compare(bytes.size() - end.size(), end.size(), end) != 0) {
            if (!raw_peer::WaitReadable(socket)) break;
            const int64_t n = socket.Recv(piece, sizeof piece);
            if (n <= 0) break;
            bytes.append(piece, static_cast<size_t>(n));
        }
        return bytes;
    }

private:
    platform::ChildProcess m_child;
    // The loopback address the ports listen on ("--address", else 127.0.0.1).
    uint32_t m_ip = platform::kLoopbackAddress;
    std::string m_portsFile;
    std::vector<std::map<std::string, uint16_t>> m_units;
};

}  // namespace devsim_child
