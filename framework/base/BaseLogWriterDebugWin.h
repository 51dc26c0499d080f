#pragma once

#include "framework/base/BaseLogWriter.h"
#include "platform/TimedMutex.h"

// The debugger-output sink (index 0 of BaseLogWriterFactory). The host has no debugger
// output: lines go to standard error when the tuning value "debugOutput" (DWORD under
// "SOFTWARE\Korrin\Tarq\" + program name + "\conf", 0 or 1, default 0) is 1 at
// construction, and nowhere otherwise. A line is
//   "%02d:%02d.%03d[%s](%d.%d):%s %s\n"
// with minutes and seconds of the tick count (mod 60), its milliseconds, the level word,
// the two numbers and the two texts. No logger feeds this sink.
class BaseLogWriterDebugWin : public BaseLogWriter {
public:
    static constexpr int kWaitMs = 2000;

    explicit BaseLogWriterDebugWin(int ignored);
    BaseLogWriterDebugWin(const BaseLogWriterDebugWin&) = delete;
    BaseLogWriterDebugWin& operator=(const BaseLogWriterDebugWin&) = delete;

    bool Lock(int code) override;
    bool Unlock(int code) override;
    // true once the line is out (or when output is off); false on a lock time-out.
    bool Write(int level, int number1, int number2, const char* text, const char* text2) override;
    // Answers true and does nothing.
    bool SetPath(const char* text, int number1, int number2, int number3) override;

    bool IsEnabled() const { return m_enabled; }

private:
    platform::TimedMutex m_mutex;
    bool m_enabled;
};
