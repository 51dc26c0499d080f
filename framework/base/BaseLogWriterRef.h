#pragma once

#include "framework/base/BaseLogWriter.h"

// A plain reference to one registered sink of BaseLogWriterFactory, fetched at
// construction without counting a reference; it never owns or deletes the sink.
class BaseLogWriterRef {
public:
    // index: the sink's slot; the second argument is ignored.
    explicit BaseLogWriterRef(int index, int ignored = 0);
    BaseLogWriterRef(const BaseLogWriterRef&) = delete;
    BaseLogWriterRef& operator=(const BaseLogWriterRef&) = delete;
    virtual ~BaseLogWriterRef();

    // The sink, or null when none was registered at construction.
    BaseLogWriter* Get() const { return m_writer; }
    // The sink's Write and SetPath; false without a sink.
    bool Write(int level, int number1, int number2, const char* text, const char* text2) const;
    bool SetPath(const char* text, int number1, int number2, int number3) const;

private:
    BaseLogWriter* m_writer;
};
