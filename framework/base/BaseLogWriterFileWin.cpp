#include "framework/base/BaseLogWriterFileWin.h"

#include <ctime>

#include "platform/CalendarTime.h"
#include "platform/HostPath.h"
#include "platform/ThreadId.h"

BaseLogWriterFileWin::BaseLogWriterFileWin(int) {}

BaseLogWriterFileWin::~BaseLogWriterFileWin() {
    if (m_file) std::fclose(m_file);
}

bool BaseLogWriterFileWin::Lock(int) { return m_mutex.Lock(kWaitMs); }

bool BaseLogWriterFileWin::Unlock(int) {
    m_mutex.Unlock();
    return true;
}

bool BaseLogWriterFileWin::Write(int level, int number1, int number2, const char* text, const char* text2) {
    if (!Lock(0)) return false;
    if (!m_pathSet) {
        Unlock(0);
        return false;
    }
    // Seconds and milliseconds come from one clock reading, so a line never shows the
    // milliseconds of the next second.
    const platform::WallClockReading now = platform::WallClockNow();
    std::tm local{};
    if (!platform::LocalFields(now.seconds, local)) {
        Unlock(0);
        return false;
    }
    char date[32];
    char time[32];
    char fileName[32];
    std::strftime(date, sizeof date, "%Y/%m/%d", &local);
    std::strftime(time, sizeof time, "%H:%M:%S", &local);
    std::strftime(fileName, sizeof fileName, "%Y%m%d.log", &local);

    char head[160];
    std::snprintf(head, sizeof head, "%s\t%s\t%4d\t[%s]\t%d\t%d\t%d\t", date, time, now.milliseconds,
                  LevelWord(level), number1, number2, static_cast<int>(platform::CurrentThreadId()));
    std::string line = head;
    line += text ? text : "";
    line += '\t';
    line += text2 ? text2 : "";
    line += '\n';

    if (m_fileName != fileName) {
        if (m_file) std::fclose(m_file);
        // "e": the descriptor is not inherited by child processes.
        m_file = std::fopen(platform::HostPath(m_prefix + fileName).c_str(), "ae");
        if (!m_file) {
            m_fileName.clear();
            Unlock(0);
            return false;
        }
        m_fileName = fileName;
    }
    const bool written = std::fwrite(line.data(), 1, line.size(), m_file) == line.size();
    const bool flushed = std::fflush(m_file) == 0;
    Unlock(0);
    return written && flushed;
}

bool BaseLogWriterFileWin::SetPath(const char* text, int, int, int) {
    if (!Lock(0)) return false;
    bool result = true;
    if (!m_pathSet) {
        if (text) {
            m_prefix = text;
            m_pathSet = true;
        } else {
            result = false;
        }
    }
    Unlock(0);
    return result;
}
