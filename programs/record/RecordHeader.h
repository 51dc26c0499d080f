#pragma once

#include <cstdint>
#include <string_view>

#include "framework/base/BaseString.h"

// The header text of a record file, which begins its 4096-byte header area (zero bytes fill the
// rest of the area):
//   version1.0,<dataNum>,<dataStartAddress>,<firstDataTime>,<lastDataTime>,<legend>
// dataStartAddress = 4096 + the length of the index area; the times are 17-digit texts; the legend
// is "#version,dataNum,dataStartAddress,firstDataTime,lastDataTime#" (it names the fields, nothing
// more). Needs the string table.
struct RecordHeader {
    static constexpr int kAreaSize = 4096;
    static constexpr const char* kVersion = "version1.0";
    static constexpr const char* kLegend = "#version,dataNum,dataStartAddress,firstDataTime,lastDataTime#";

    int64_t dataNum = 0;
    int64_t dataStartAddress = kAreaSize;
    BaseString firstDataTime;
    BaseString lastDataTime;

    // The header text, without a terminating zero (about 130 bytes).
    BaseString Text() const;

    // Reads a header text (the bytes before the header area's first zero byte): the version must be
    // "version1.0", dataNum and dataStartAddress decimal numbers, both times 17 digits, and a fifth
    // comma must be there; what follows it is the legend and is not looked at. Checks forms only,
    // not ranges. False (out unchanged) when a field does not fit its form.
    static bool Parse(std::string_view text, RecordHeader& out);
};
