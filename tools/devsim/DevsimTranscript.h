#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

// What crossed one port of a simulated device: for each event its time (ms since the device
// started), the connection's number, and what happened ("in 120", "out 4096", "FIN", "RST",
// "open"). Any thread.
class DevsimTranscript {
public:
    void Add(int connection, const std::string& what);
    // One line per event: "<ms> <connection> <what>".
    std::string Lines() const;

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};
