#pragma once

#include <string>

#include "framework/base/BaseString.h"
#include "framework/base/BaseTime.h"

// Reads 17-digit times of local standard time (the form of record indexes and frame parameters)
// with the result of BaseTime::SetString(text, 1), at less cost for a run of times: a conversion
// reads the zone rules and costs system calls, so the conversion of the last whole second read is
// kept, and a time of the same second only moves its milliseconds. A zone change is seen from the
// next second read on. One reader is used by one thread at a time.
class RecordTimeReader {
public:
    // 0 when the text is read; 1 when SetString refuses it (not 17 characters, or fields mktime
    // cannot convert), and Time() is then the clock's time, as a new BaseTime keeps it.
    int Read(const BaseString& text);
    // The time of the last Read (a new reader: the clock's); valid until the next Read.
    const BaseTime& Time() const { return m_time; }

private:
    std::string m_second;  // the first 14 digits of the kept conversion; empty for none
    int m_milliseconds = 0;
    BaseTime m_time;
};
