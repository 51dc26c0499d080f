#pragma once

#include <string_view>

// The system's conversion rules between texts and numbers, shared by typed values and by
// the index of a path component ("unit[3]"). Long values are signed 32 bits.
namespace util_value {

// The C library's atol of the text (leading white space, an optional sign, decimal
// digits up to the first other character; no digits give 0), saturated to the 32-bit
// range where the text names a larger number. A null text gives 0.
int TextToLong(const char* text);
// The same for a text that need not end in a zero byte.
int TextToLong(std::string_view text);

// The C library's atof of the text, narrowed to single precision (beyond its range:
// plus or minus infinity). A null text gives 0.0.
float TextToFloat(const char* text);

// The float truncated toward zero; values outside the 32-bit range saturate to its
// limits and NaN gives 0, where a plain conversion would be undefined.
int FloatToLong(float value);

}  // namespace util_value
