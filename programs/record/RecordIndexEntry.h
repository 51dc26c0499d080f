#pragma once

#include <cstdint>
#include <string_view>

#include "framework/base/BaseString.h"

// One entry of a record file's index: "<node>,<time>,<size>,<offset> " (four fields and one closing
// blank; entries follow each other with no line breaks). The datum lies at dataStartAddress + offset
// and is size bytes long; time is its 17-digit time. Fields are written as they are, so a node name
// that holds a comma, a blank, CR, LF or NUL cannot be carried. Needs the string table.
struct RecordIndexEntry {
    BaseString node;
    BaseString time;
    int64_t size = 0;
    int64_t offset = 0;

    // The entry text with its closing blank.
    BaseString Text() const;

    // False for a node name the index cannot carry (see above); the empty name can be carried.
    static bool IsCarriableNode(std::string_view node);

    // Reads one entry text without its closing blank: exactly four comma-separated fields, a
    // carriable node, a 17-digit time and two decimal numbers. Checks forms only, not ranges. False
    // (out unchanged) when the text does not fit.
    static bool Parse(std::string_view text, RecordIndexEntry& out);
};
