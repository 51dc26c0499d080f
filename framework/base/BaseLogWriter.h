#pragma once

#include "framework/base/BaseFactory.h"
#include "framework/base/BaseObject.h"

// The interface of a log sink. Sinks are singletons registered in BaseLogWriterFactory:
// index 0 debugger output, 1 daily log file, 2 event log. Lock, Unlock, ThreadCall and
// Exit answer false unless a sink overrides them.
class BaseLogWriter : public BaseObject {
public:
    using InterfaceType = BaseLogWriter;

    // The table asks this of its prototype; sinks are singletons and answer null.
    virtual BaseLogWriter* NewInstance(int argument);
    // Writes one entry: a level (1 FATAL .. 7 TRACE), two numbers whose meaning is the
    // sink's, and two texts (null counts as empty). false when the entry was dropped.
    virtual bool Write(int level, int number1, int number2, const char* text, const char* text2);
    // Gives the sink its destination; the three numbers are not read by any sink.
    virtual bool SetPath(const char* text, int number1, int number2, int number3);

    // The word of a level ("FATAL" .. "TRACE" for 1 .. 7), "" for any other level.
    static const char* LevelWord(int level);
};

using BaseLogWriterFactory = BaseFactory<BaseLogWriter>;
