#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "framework/base/BaseLog.h"

// The logger body. Levels and the event point type are atomics and the name is guarded
// by a small mutex of its own, so any thread may log while another renames the logger;
// no log call waits for anything but the sinks' own locks.
class BaseLogWin : public BaseLog {
public:
    explicit BaseLogWin(int initialLevel);
    // Writes "destruct" at DEBUG (only when both levels are 6 or more).
    ~BaseLogWin() override;

    using BaseLog::operator=;

    BaseLog* NewInstance(int initialLevel) override;
    // A copy of every field, the serial number included.
    BaseLog* CloneInstance() override;

    bool SetLevel(int level) override;
    int GetLevel() override;
    bool SetName(const BaseString& name) override;
    BaseString GetName() override;
    bool SetEventLog(const BaseString& pointName, int pointType) override;
    bool LogValue2(int level, int code, const BaseString& text, const BaseString& text2, int value,
                   const BaseString& pointName, int pointType) override;
    bool LogValue(int level, int code, const BaseString& text, const BaseString& text2, int value) override;
    bool Log(int level, int code, const BaseString& text, const BaseString& text2) override;

private:
    // The event-log point attached to one entry.
    struct Point {
        const char* name;
        int type;
    };

    BaseLogWin(const BaseLogWin& source, BaseBodyTag);

    // Hands a written entry to the file sink and, when a point applies, to the event-log
    // sink; writes the pending name line first.
    void WriteEntry(int level, int code, const char* text, const char* text2, int value, const Point* point);

    const int m_serial;
    std::atomic<int> m_level;
    std::atomic<int> m_registryLevel{5};
    std::atomic<bool> m_namePending{false};
    std::atomic<int> m_eventPointType{0};
    mutable std::mutex m_textMutex;  // guards the two texts below
    std::string m_name;
    std::string m_eventPointName;
};
