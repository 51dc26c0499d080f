/*
 * Collects one text line per connection event under a lock and joins them on request.
 */
#include "tools/devsim/DevsimTranscript.h"

void DevsimTranscript::Add(int connection, const std::string& what) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start).count();
    // The time is taken before the lock, so lines of two threads may stand slightly out of time
    // order.
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.push_back(std::to_string(ms) + " " + std::to_string(connection) + " " + what);
}

std::string DevsimTranscript::Lines() const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::string text;
    for (const std::string& line : m_lines) text += line + "\n";
    return text;
}
