/*
 * Appends each entry as a tab-separated line to a file named by the prefix and the local date.
 * SetPath must store a prefix before Write accepts anything. Both work under the same mutex, and
 * each return after a successful Lock unlocks first.
 */
#include "framework/base/BaseLogWriterFileWin.h"

#include <cstdio>
#include <ctime>

#include "platform/CalendarTime.h"
#include "platform/ThreadId.h"

BaseLogWriterFileWin::BaseLogWriterFileWin(int) {}

BaseLogWriterFileWin::~BaseLogWriterFileWin() = default;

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
    // The texts are joined outside the fixed buffer, so head's size does not limit their length.
    std::string line = head;
    line += text ? text : "";
    line += '\t';
    line += text2 ? text2 : "";
    line += '\n';

    bool written = true;
    try {
        if (m_fileName != fileName) {
            // Cleared before Open and set only after it: if Open throws, the name stays empty,
            // which no dated name equals, so the next entry comes back here. The first entry gets
            // its file the same way.
            m_fileName.clear();
            m_file.Open(m_prefix + fileName, platform::File::Mode::kAppend);
            m_fileName = fileName;
        }
        m_file.Write(line);
        m_file.Flush();
    } catch (const platform::FileError&) {
        written = false;  // a file that failed to open is tried again by the next entry
    }
    Unlock(0);
    return written;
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
