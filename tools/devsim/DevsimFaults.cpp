/*
 * Turns one-line text commands into scripted faults and hands them to the threads that serve the
 * simulated ports. Apply stores a command as text in one map, under the command alone or the
 * command, a blank and the port; alarm text and replies go to stores of their own. The readers
 * must build the same keys: Status, Flag, Number, Text and Parameter leave an entry in place,
 * while the Take methods remove it or count it down. One lock guards all three stores, so a look
 * and its removal are a single step for other threads.
 */
#include "tools/devsim/DevsimFaults.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace {

// The first word of the text and the rest behind the blanks that follow it.
void Split(const std::string& text, std::string& word, std::string& rest) {
    std::istringstream in(text);
    in >> word;
    std::getline(in >> std::ws, rest);
}

// The key of a fault: its name, and its port behind a blank when it has one.
std::string Key(const std::string& name, const std::string& port) { return port.empty() ? name : name + " " + port; }

// The scripted text as a number; the fallback when it is none.
int ToNumber(const std::string& text, int fallback) {
    try {
        return std::stoi(text);
    } catch (...) {
        return fallback;
    }
}

}  // namespace

bool DevsimFaults::Apply(const std::string& line) {
    std::string command;
    std::string rest;
    // Split runs twice: "status http 401 Unauthorized" gives "status", then "http" and "401
    // Unauthorized". The value keeps its inner blanks.
    Split(line, command, rest);
    std::string word;
    std::string value;
    Split(rest, word, value);
    std::lock_guard<std::mutex> guard(m_lock);
    if (command == "alarm") {
        std::string block;
        // "alarm1=on;motion1=off" becomes two CRLF-ended lines and an empty line. Blocks add up
        // until TakeAlarm fetches them.
        for (char c : rest) block += c == ';' ? std::string("\r\n") : std::string(1, c);
        m_alarms += block + "\r\n\r\n";
        return true;
    }
    if (command == "reply") {
        if (word.empty()) return false;
        m_replies[word].push_back(Decode(value));
        return true;
    }
    if (command == "value" || command == "answer") {
        if (word.empty()) return false;
        // An empty text is stored as it is, so Parameter then reports an empty value and not the
        // normal one.
        m_values[command + " " + word] = value;
        return true;
    }
    if (command == "alarmflood") {
        // Text that is no number, or a negative one, adds nothing.
        m_alarms += std::string(static_cast<size_t>(std::max(0, std::atoi(rest.c_str()))), 'x');
        return true;
    }
    if (command == "endcode" || command == "size" || command == "stampjump" || command == "multipart" ||
        command == "model" || command == "g711insert") {
        // These have no port: the key is the command alone, which Key builds for an empty port.
        m_values[command] = rest;
        return true;
    }
    if (command == "status" || command == "split" || command == "join" || command == "close" || command == "reset" ||
        command == "delay" || command == "refuse" || command == "drop" || command == "pieces" || command == "pair" ||
        command == "burst" || command == "frames" || command == "unpaced" || command == "nolength" || command == "silent" || command == "forbid" ||
        command == "echo") {
        if (word.empty()) return false;
        // "off" is stored like any other text and does not remove the entry: Flag reads it as
        // false and Number as its fallback.
        m_values[command + " " + word] = value.empty() ? "on" : value;
        return true;
    }
    return false;
}

std::string DevsimFaults::Status(const std::string& port, const std::string& normal) const {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_values.find("status " + port);
    return found == m_values.end() || found->second.empty() ? normal : found->second;
}

bool DevsimFaults::Flag(const std::string& name, const std::string& port) const {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_values.find(Key(name, port));
    return found != m_values.end() && (found->second == "on" || found->second == "bad");
}

int DevsimFaults::Number(const std::string& name, const std::string& port, int fallback) const {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_values.find(Key(name, port));
    // An entry that holds no number, such as "on", counts as not scripted here.
    return found == m_values.end() ? fallback : ToNumber(found->second, fallback);
}

bool DevsimFaults::Take(const std::string& name, const std::string& port) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Only the entry's presence counts, not its value. Of two connections that ask at once, one
    // gets true.
    return m_values.erase(name + " " + port) != 0;
}

int DevsimFaults::TakeNumber(const std::string& name, const std::string& port) {
    // Read and removed under one hold: a value set between the two would otherwise be lost.
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_values.find(Key(name, port));
    if (found == m_values.end()) return 0;
    const int value = ToNumber(found->second, 0);
    m_values.erase(found);
    return value;
}

bool DevsimFaults::TakeCount(const std::string& name, const std::string& port) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_values.find(name + " " + port);
    if (found == m_values.end()) return false;
    // "close alarm 3" gives true three times: 3 becomes 2, 2 becomes 1, and at 1 the entry goes. A
    // count of 0 is removed and gives false.
    const int count = found->second == "on" ? 1 : std::atoi(found->second.c_str());
    if (count <= 1) {
        m_values.erase(found);
    } else {
        found->second = std::to_string(count - 1);
    }
    return count >= 1;
}

std::string DevsimFaults::Text(const std::string& name) const {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_values.find(name);
    return found == m_values.end() ? std::string() : found->second;
}

std::string DevsimFaults::TakeText(const std::string& name) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_values.find(name);
    if (found == m_values.end()) return {};
    std::string text = found->second;
    m_values.erase(found);
    return text;
}

std::string DevsimFaults::TakeAlarm() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::string alarms;
    alarms.swap(m_alarms);
    return alarms;
}

std::string DevsimFaults::Decode(const std::string& value) {
    std::string decoded;
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and stays.
        if (value[i] != '\\' || i + 1 == value.size()) {
            decoded += value[i];
            continue;
        }
        const char next = value[++i];
        // For \x41, i stands on the x, the two digits give 'A', and i moves to the last digit.
        // With fewer than two characters left, the x itself is kept.
        if (next == 'x' && i + 2 < value.size()) {
            decoded += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
            i += 2;
            continue;
        }
        decoded += next == 'r' ? '\r' : next == 'n' ? '\n' : next;
    }
    return decoded;
}

bool DevsimFaults::TakeReply(const std::string& port, std::string& reply) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_replies.find(port);
    // A queue that was emptied stays in the map, so finding the port is not enough. The caller's
    // reply is untouched on false.
    if (found == m_replies.end() || found->second.empty()) return false;
    reply = found->second.front();
    found->second.pop_front();
    return true;
}

std::string DevsimFaults::Parameter(const std::string& kind, const std::string& key, const std::string& normal) const {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_values.find(kind + " " + key);
    return found == m_values.end() ? normal : found->second;
}
