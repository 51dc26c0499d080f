#pragma once

#include <cstdint>
#include <string_view>

// The field forms of the header and index texts of a record file and of its tree's names. Pure text
// work.
class RecordTextField {
public:
    // Exactly `length` decimal digits.
    static bool IsDigits(std::string_view field, size_t length);
    // A time field: exactly 17 decimal digits (YYYYMMDDHHMMSSmmm).
    static bool IsTime(std::string_view field);
    // A number field: 1 to 18 decimal digits, nothing else (no sign, no blank); so it never
    // overflows. True with the value in out.
    static bool ParseNumber(std::string_view field, int64_t& out);
};
