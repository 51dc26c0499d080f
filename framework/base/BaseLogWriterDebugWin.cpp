/*
 * Formats each entry into one line and writes it to standard error under the sink's mutex. The
 * registry value is read once, in the constructor, so a later change of it does not reach a living
 * sink. A disabled sink answers true before it takes the lock.
 */
#include "framework/base/BaseLogWriterDebugWin.h"

#include <cstdio>
#include <optional>
#include <string>

#include "framework/base/BaseRegistryValue.h"
#include "platform/Clock.h"

namespace {

bool DebugOutputWanted() {
    std::optional<int32_t> value = BaseReadRegistryInt32(BaseProgramConfKey(), "debugOutput");
    return value && *value >= 1;
}

}  // namespace

BaseLogWriterDebugWin::BaseLogWriterDebugWin(int) : m_enabled(DebugOutputWanted()) {}

bool BaseLogWriterDebugWin::Lock(int) { return m_mutex.Lock(kWaitMs); }

bool BaseLogWriterDebugWin::Unlock(int) {
    m_mutex.Unlock();
    return true;
}

bool BaseLogWriterDebugWin::Write(int level, int number1, int number2, const char* text, const char* text2) {
    if (!m_enabled) return true;
    if (!Lock(0)) return false;
    const uint32_t t = platform::TickCount();
    char head[96];
    // A tick count of 3723045 ms gives 02:03.045: 62 whole minutes mod 60, 3723 seconds mod 60,
    // and the remaining 45 ms.
    std::snprintf(head, sizeof head, "%02d:%02d.%03d[%s](%d.%d):", static_cast<int>((t / 60000) % 60),
                  static_cast<int>((t / 1000) % 60), static_cast<int>(t % 1000), LevelWord(level), number1,
                  number2);
    std::string line = head;
    line += text ? text : "";
    line += ' ';
    line += text2 ? text2 : "";
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    Unlock(0);
    return true;
}

bool BaseLogWriterDebugWin::SetPath(const char*, int, int, int) { return true; }
