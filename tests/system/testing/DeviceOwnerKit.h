#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/base/BaseRegistryValue.h"
#include "platform/Registry.h"

// Helpers of the tests that drive device sessions through their owner against a tarq-devsim
// child: waiting, the device's transcript as events, and the names the device gives its frames.
namespace device_kit {

// Polls the condition every 10 ms for up to `ms`; its last answer.
template <typename Condition>
bool WaitFor(Condition condition, int ms = 10000) {
    // Bounded by the clock, not by a count of tries: a slow condition must not stretch the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// One transcript line: "<ms> <connection> <what>".
struct Event {
    long long ms = 0;
    int connection = 0;
    std::string what;
};

inline std::vector<Event> Events(const std::string& transcript) {
    std::vector<Event> events;
    std::istringstream lines(transcript);
    std::string line;
    while (std::getline(lines, line)) {
        if (line == "END") break;
        std::istringstream fields(line);
        Event event;
        fields >> event.ms >> event.connection;
        std::getline(fields >> std::ws, event.what);
        events.push_back(event);
    }
    return events;
}

// The events whose text begins with the word, without it.
inline std::vector<std::string> Texts(const std::vector<Event>& events, const std::string& word, int connection = 0) {
    std::vector<std::string> texts;
    for (const Event& event : events) {
        if (connection != 0 && event.connection != connection) continue;
        if (event.what.rfind(word + " ", 0) == 0) texts.push_back(event.what.substr(word.size() + 1));
    }
    return texts;
}

inline bool Has(const std::vector<Event>& events, int connection, const std::string& what) {
    for (const Event& event : events) {
        if (event.connection == connection && event.what == what) return true;
    }
    return false;
}

// A request as the device's transcript writes it: CR, LF and backslash as \r, \n and \\.
inline std::string Escaped(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : c == '\\' ? std::string("\\\\")
                                                                                            : std::string(1, c);
    }
    return out;
}

// The device names each frame it sends by its size and FNV-1a (64 bits) in hexadecimal.
inline std::string FrameName(const uint8_t* bytes, size_t size) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    char text[48];
    std::snprintf(text, sizeof text, "%zu %016llx", size, static_cast<unsigned long long>(hash));
    return text;
}

// Writes a tuning value of this program (a DWORD under its "conf" key).
inline void SetTuning(const std::string& name, uint32_t value) {
    platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\Tarq\\" + BaseProgramName() + "\\conf")
        .WriteDword(name, value);
}

}  // namespace device_kit
