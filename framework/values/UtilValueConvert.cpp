/*
 * Parses texts with strtol and strtod and narrows the results to 32 bits with defined limits.
 */
#include "framework/values/UtilValueConvert.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

namespace util_value {

int TextToLong(const char* text) {
    if (!text) return 0;
    long value = std::strtol(text, nullptr, 10);  // atol's parse, with a defined overflow result
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

int TextToLong(std::string_view text) { return TextToLong(std::string(text).c_str()); }

float TextToFloat(const char* text) {
    if (!text) return 0.0f;
    return static_cast<float>(std::strtod(text, nullptr));
}

int FloatToLong(float value) {
    if (std::isnan(value)) return 0;
    // The bound is 2^31 because INT_MAX has no exact float form; -2^31 does and stays valid below,
    // so that test is strict.
    if (value >= 2147483648.0f) return INT_MAX;
    if (value < -2147483648.0f) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace util_value
