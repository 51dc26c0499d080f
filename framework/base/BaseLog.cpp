/*
 * Forwards logging calls from a handle to its body and answers a fixed default without one: false,
 * level 0 or a null string. The level shortcuts end in LogValue2, LogValue or Log, in a string or
 * a plain-text form. The string forms go straight to the body, while the plain-text forms compare
 * the level first and build strings only for an entry that passes.
 */
#include "framework/base/BaseLog.h"

BaseLog& BaseLog::operator=(const BaseLog& h) {
    // A deep copy: this handle gets its own clone of the logger body and does not share h's.
    CopyAssign(h);
    return *this;
}

bool BaseLog::SetLevel(int level) { return GetBody() && GetBody()->SetLevel(level); }

int BaseLog::GetLevel() { return GetBody() ? GetBody()->GetLevel() : 0; }

bool BaseLog::SetName(const BaseString& name) { return GetBody() && GetBody()->SetName(name); }

BaseString BaseLog::GetName() { return GetBody() ? GetBody()->GetName() : BaseString(0, 0, kHandleNull); }

bool BaseLog::SetEventLog(const BaseString& pointName, int pointType) {
    return GetBody() && GetBody()->SetEventLog(pointName, pointType);
}

bool BaseLog::SetFoldRepeats(bool fold) { return GetBody() && GetBody()->SetFoldRepeats(fold); }

bool BaseLog::LogValue2(int level, int code, const BaseString& text, const BaseString& text2, int value,
                        const BaseString& pointName, int pointType) {
    return GetBody() && GetBody()->LogValue2(level, code, text, text2, value, pointName, pointType);
}

bool BaseLog::LogValue(int level, int code, const BaseString& text, const BaseString& text2, int value) {
    return GetBody() && GetBody()->LogValue(level, code, text, text2, value);
}

bool BaseLog::Log(int level, int code, const BaseString& text, const BaseString& text2) {
    return GetBody() && GetBody()->Log(level, code, text, text2);
}

// The level shortcuts: each form, with string or plain texts, calls LogValue2, LogValue or Log
// with its level.
#define TARQ_BASELOG_SHORTCUTS_OF(Name, level, Text)                                                       \
    bool BaseLog::Name(int code, Text text, Text text2, int value, Text pointName, int pointType) {       \
        return LogValue2(level, code, text, text2, value, pointName, pointType);                          \
    }                                                                                                     \
    bool BaseLog::Name(int code, Text text, Text text2, int value) {                                      \
        return LogValue(level, code, text, text2, value);                                                 \
    }                                                                                                     \
    bool BaseLog::Name(int code, Text text, Text text2) { return Log(level, code, text, text2); }
// Expands the three forms twice, so a level gets six overloads. Literal texts pick the const char*
// set and with it the early level check.
#define TARQ_BASELOG_SHORTCUTS(Name, level)                     \
    TARQ_BASELOG_SHORTCUTS_OF(Name, level, const BaseString&) \
    TARQ_BASELOG_SHORTCUTS_OF(Name, level, const char*)

// The plain-text forms: nothing is built for an entry above the logger's level.
bool BaseLog::LogValue2(int level, int code, const char* text, const char* text2, int value, const char* pointName,
                        int pointType) {
    BaseLog* writer = Writer();
    if (!writer) return false;
    // An entry above the level counts as handled, so the answer is true, not false. With level 3,
    // an entry of level 4 stops here and one of level 3 goes on. The BaseString arguments below
    // select the string overload; passing the plain pointers on would select this form again.
    if (level > writer->GetLevel()) return true;
    return writer->LogValue2(level, code, BaseString(text), BaseString(text2), value, BaseString(pointName),
                             pointType);
}

bool BaseLog::LogValue(int level, int code, const char* text, const char* text2, int value) {
    BaseLog* writer = Writer();
    if (!writer) return false;
    if (level > writer->GetLevel()) return true;
    return writer->LogValue(level, code, BaseString(text), BaseString(text2), value);
}

bool BaseLog::Log(int level, int code, const char* text, const char* text2) {
    BaseLog* writer = Writer();
    if (!writer) return false;
    if (level > writer->GetLevel()) return true;
    return writer->Log(level, code, BaseString(text), BaseString(text2));
}

// A smaller number is more severe: at level 3 the plain-text forms let Fatal, Error and Warn
// through and stop Event and Info. Each line defines all overloads of its name, so these must come
// before the macros are undefined.
TARQ_BASELOG_SHORTCUTS(Fatal, 1)
TARQ_BASELOG_SHORTCUTS(Error, 2)
TARQ_BASELOG_SHORTCUTS(Warn, 3)
TARQ_BASELOG_SHORTCUTS(Event, 4)
TARQ_BASELOG_SHORTCUTS(Info, 5)
#undef TARQ_BASELOG_SHORTCUTS
#undef TARQ_BASELOG_SHORTCUTS_OF

bool BaseLog::Debug(int code, const BaseString& text, const BaseString& text2, int value) {
    return LogValue(kLogDebug, code, text, text2, value);
}

bool BaseLog::Debug(int code, const BaseString& text, const BaseString& text2) {
    return Log(kLogDebug, code, text, text2);
}

// Trace writes nothing and ignores its arguments. It answers true even on a handle without body,
// where Debug answers false.
bool BaseLog::Trace(int, const BaseString&, const BaseString&, int) { return true; }

bool BaseLog::Trace(int, const BaseString&, const BaseString&) { return true; }

// Goes through the plain-text LogValue, so a debug entry above the logger's level costs no string
// building.
bool BaseLog::Debug(int code, const char* text, const char* text2, int value) {
    return LogValue(kLogDebug, code, text, text2, value);
}

bool BaseLog::Debug(int code, const char* text, const char* text2) {
    return Log(kLogDebug, code, text, text2);
}

bool BaseLog::Trace(int, const char*, const char*, int) { return true; }

bool BaseLog::Trace(int, const char*, const char*) { return true; }

// Makes control characters visible, so the result never contains a line break. Null text gives an
// empty string. A tab is kept or written as a backslash and t, depending on keepTab; a backslash
// already in the text passes unchanged.
std::string BaseLog::Escaped(const char* text, bool keepTab) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char* p = text ? text : ""; *p; ++p) {
        // Unsigned is needed: where char is signed, bytes from 0x80 up would be negative, fall
        // below 0x20 and be escaped, which would break up UTF-8 text.
        const auto byte = static_cast<unsigned char>(*p);
        if (byte >= 0x20 || (keepTab && byte == '\t')) {
            escaped += *p;
        } else if (byte == '\t') {
            escaped += "\\t";
        } else if (byte == '\r') {
            escaped += "\\r";
        } else if (byte == '\n') {
            escaped += "\\n";
        } else {
            escaped += "\\x";
            // High half first, then low half: byte 0x1B gives 1 and 11, written as 1B.
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0xF];
        }
    }
    return escaped;
}
