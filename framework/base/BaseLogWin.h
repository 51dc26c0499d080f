#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseLogFold.h"
#include "framework/base/BaseLogWriter.h"

// The logger body. Levels and the event point type are atomics and the name is guarded
// by a small mutex of its own, so any thread may log while another renames the logger;
// no log call waits for anything but the sinks' own locks and, while the logger folds repeats,
// its fold table's lock, held across the file sink's write so that lines keep their order.
class BaseLogWin : public BaseLog {
public:
    explicit BaseLogWin(int initialLevel);
    // Writes the count lines of the repeats still folded, then "destruct" at DEBUG (only when both
    // levels are 6 or more).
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
    // The fold table starts empty, and is drained into the file when fold goes off; a clone folds
    // as its source does, with an empty table.
    bool SetFoldRepeats(bool fold) override;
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
    // Hands one entry to the file sink: through the fold table while the logger folds.
    void WriteFile(BaseLogWriter* file, int level, int code, const char* text, const char* text2);
    // Hands the fold table's lines to the file sink.
    void WriteLines(BaseLogWriter* file, const std::vector<BaseLogFold::Line>& lines);
    // Drains the fold table into the file sink.
    void WriteFolded();

    const int m_serial;
    std::atomic<int> m_level;
    std::atomic<int> m_registryLevel{5};
    std::atomic<bool> m_namePending{false};
    std::atomic<int> m_eventPointType{0};
    std::atomic<bool> m_fold{false};
    std::mutex m_foldMutex;  // guards m_repeats
    BaseLogFold m_repeats;
    mutable std::mutex m_textMutex;  // guards the two texts below
    std::string m_name;
    std::string m_eventPointName;
};
