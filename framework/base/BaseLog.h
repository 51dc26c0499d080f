#pragma once

#include "framework/base/BaseHandle.h"
#include "framework/base/BaseString.h"

// A logger: a value handle over a BaseLogWin body made by BaseLogFactory (index 0).
// An entry carries a level (1 FATAL, 2 ERROR, 3 WARN, 4 EVENT, 5 INFO, 6 DEBUG,
// 7 TRACE), a code and two texts; it is written when its level is at most both the
// logger's level and its registry level (5 each unless changed). Written entries go to
// the daily-file sink and, when an event-log point applies, to the event-log sink.
// Without body every operation answers false, 0 or a null string.
//
// The level test is the first step of every log call: a filtered entry costs one to three virtual
// calls and an integer compare, about 3 ns (processor time, release build, measured by
// bench_log_filter) with plain texts or with strings already built. Loggers take no lock but a
// folding logger's own (SetFoldRepeats): any thread may log through any logger. The three log
// operations answer true whether or not the entry was written.
// The levels of an entry, by name.
enum BaseLogLevel : int {
    kLogFatal = 1,
    kLogError = 2,
    kLogWarn = 3,
    kLogEvent = 4,
    kLogInfo = 5,
    kLogDebug = 6,
    kLogTrace = 7,
};

class BaseLog : public BaseHandle<BaseLog> {
public:
    using Family = BaseHandle<BaseLog>;

    // A new logger (kHandleNewValue: a value handle, kHandleReference: a reference handle,
    // kHandleNull: no body) with the initial level: 5, or initialLevel when it is greater than 0.
    explicit BaseLog(int initialLevel = 0, int typeIndex = 0, BaseHandleHow how = kHandleNewValue)
        : Family(initialLevel, typeIndex, how) {}
    BaseLog(const BaseLog& h) : Family(h) {}
    BaseLog(const BaseLog& h, BaseHandleHow how) : Family(h, how) {}
    BaseLog(BaseLog&& h) noexcept : Family(std::move(h)) {}

    // Deep copy: the clone keeps every field, the serial number included.
    virtual BaseLog& operator=(const BaseLog& h);

    virtual bool SetLevel(int level);
    virtual int GetLevel();
    // Names the logger and reads its registry level: a 32-bit value named after the
    // logger under HKLM "SOFTWARE\Korrin\TARQ\" + program name + "\log" sets both levels.
    // The next written entry is preceded by "log name = " and the name at INFO. Reads
    // the registry once per call.
    virtual bool SetName(const BaseString& name);
    virtual BaseString GetName();
    // The logger's standing event-log point; type 0 switches event-log records off.
    virtual bool SetEventLog(const BaseString& pointName, int pointType);
    // With fold on, the logger writes a run of repeats of one entry to the daily file as one line
    // with their count (BaseLogFold), so that an entry a peer can make it repeat without end costs
    // about a line a minute; its event-log records are not folded. Off unless set.
    virtual bool SetFoldRepeats(bool fold);

    virtual bool Fatal(int code, const BaseString& text, const BaseString& text2, int value,
                       const BaseString& pointName, int pointType);
    virtual bool Fatal(int code, const BaseString& text, const BaseString& text2, int value);
    virtual bool Fatal(int code, const BaseString& text, const BaseString& text2);
    virtual bool Error(int code, const BaseString& text, const BaseString& text2, int value,
                       const BaseString& pointName, int pointType);
    virtual bool Error(int code, const BaseString& text, const BaseString& text2, int value);
    virtual bool Error(int code, const BaseString& text, const BaseString& text2);
    virtual bool Warn(int code, const BaseString& text, const BaseString& text2, int value,
                      const BaseString& pointName, int pointType);
    virtual bool Warn(int code, const BaseString& text, const BaseString& text2, int value);
    virtual bool Warn(int code, const BaseString& text, const BaseString& text2);
    virtual bool Event(int code, const BaseString& text, const BaseString& text2, int value,
                       const BaseString& pointName, int pointType);
    virtual bool Event(int code, const BaseString& text, const BaseString& text2, int value);
    virtual bool Event(int code, const BaseString& text, const BaseString& text2);
    virtual bool Info(int code, const BaseString& text, const BaseString& text2, int value,
                      const BaseString& pointName, int pointType);
    virtual bool Info(int code, const BaseString& text, const BaseString& text2, int value);
    virtual bool Info(int code, const BaseString& text, const BaseString& text2);
    virtual bool Debug(int code, const BaseString& text, const BaseString& text2, int value);
    virtual bool Debug(int code, const BaseString& text, const BaseString& text2);
    // TRACE entries are never written.
    virtual bool Trace(int code, const BaseString& text, const BaseString& text2, int value);
    virtual bool Trace(int code, const BaseString& text, const BaseString& text2);

    // One entry whose second text is text2, a tab and the value, with an event-log point
    // that applies to this entry only (type 0: no event-log record for it).
    virtual bool LogValue2(int level, int code, const BaseString& text, const BaseString& text2, int value,
                           const BaseString& pointName, int pointType);
    // One entry whose second text is text2, a tab and the value.
    virtual bool LogValue(int level, int code, const BaseString& text, const BaseString& text2, int value);
    virtual bool Log(int level, int code, const BaseString& text, const BaseString& text2);

    // The same entry points with plain texts (literals mostly): the logger's level is tested
    // before the texts are made into strings, so a filtered entry builds none.
    bool Fatal(int code, const char* text, const char* text2, int value, const char* pointName, int pointType);
    bool Fatal(int code, const char* text, const char* text2, int value);
    bool Fatal(int code, const char* text, const char* text2);
    bool Error(int code, const char* text, const char* text2, int value, const char* pointName, int pointType);
    bool Error(int code, const char* text, const char* text2, int value);
    bool Error(int code, const char* text, const char* text2);
    bool Warn(int code, const char* text, const char* text2, int value, const char* pointName, int pointType);
    bool Warn(int code, const char* text, const char* text2, int value);
    bool Warn(int code, const char* text, const char* text2);
    bool Event(int code, const char* text, const char* text2, int value, const char* pointName, int pointType);
    bool Event(int code, const char* text, const char* text2, int value);
    bool Event(int code, const char* text, const char* text2);
    bool Info(int code, const char* text, const char* text2, int value, const char* pointName, int pointType);
    bool Info(int code, const char* text, const char* text2, int value);
    bool Info(int code, const char* text, const char* text2);
    bool Debug(int code, const char* text, const char* text2, int value);
    bool Debug(int code, const char* text, const char* text2);
    bool Trace(int code, const char* text, const char* text2, int value);
    bool Trace(int code, const char* text, const char* text2);
    bool LogValue2(int level, int code, const char* text, const char* text2, int value, const char* pointName,
                   int pointType);
    bool LogValue(int level, int code, const char* text, const char* text2, int value);
    bool Log(int level, int code, const char* text, const char* text2);

    // The text with its control bytes below 0x20 written as "\t", "\r", "\n" or "\xHH" (TAB
    // kept as it is when keepTab), so that a text from outside put into an entry (a user name)
    // can neither split the fields of its line nor begin a line of its own. Every logger escapes
    // all but TAB itself; a caller passes an outside text through this first. Null is "".
    static std::string Escaped(const char* text, bool keepTab = false);

protected:
    explicit BaseLog(BaseBodyTag) : Family(BaseBodyTag{}) {}

private:
    // The logger that writes this handle's entries: the body (this logger when it is one), null
    // without body.
    BaseLog* Writer() { return GetKind() == kKindBody ? this : GetBody(); }
};

using BaseLogFactory = BaseFactory<BaseLog>;
