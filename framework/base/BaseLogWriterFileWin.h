#pragma once

#include <string>

#include "framework/base/BaseLogWriter.h"
#include "platform/File.h"
#include "platform/TimedMutex.h"

// The daily log file sink (index 1 of BaseLogWriterFactory). Each entry becomes one line
//   date "%Y/%m/%d" \t time "%H:%M:%S" \t milliseconds "%4d" \t [level word] \t
//   serial number \t code \t thread id \t text \t second text \n
// appended to prefix + local date "%Y%m%d.log" and flushed at once. The file stays open
// until the local date changes. Lines from different threads never interleave: Write
// holds the sink's mutex (2000 ms) across the date check, the open and the write.
class BaseLogWriterFileWin : public BaseLogWriter {
public:
    static constexpr int kWaitMs = 2000;

    explicit BaseLogWriterFileWin(int ignored);
    ~BaseLogWriterFileWin() override;
    BaseLogWriterFileWin(const BaseLogWriterFileWin&) = delete;
    BaseLogWriterFileWin& operator=(const BaseLogWriterFileWin&) = delete;

    // The sink's mutex; false on time-out.
    bool Lock(int code) override;
    bool Unlock(int code) override;
    // number1 is the logger's serial number, number2 the entry's code. false (entry dropped)
    // on a lock time-out, before SetPath, or when the file cannot be opened (the next entry
    // tries to open it again) or written. Costs one clock read, one local-time conversion and one
    // flushed write.
    bool Write(int level, int number1, int number2, const char* text, const char* text2) override;
    // The first call with a text sets the prefix (a Windows path: a folder and the start of
    // the file name); later calls answer true and change nothing; null answers false.
    bool SetPath(const char* text, int number1, int number2, int number3) override;

private:
    platform::TimedMutex m_mutex;
    bool m_pathSet = false;
    platform::File m_file;
    std::string m_prefix;
    std::string m_fileName;  // date part of the open file's name; empty when none is open
};
