/*
 * Formats printf arguments through a stack buffer into a string; output that does not fit is
 * truncated, and a formatting error gives an empty string.
 */
#include "framework/values/UtilTraceLine.h"

#include <cstdarg>
#include <cstdio>

std::string UtilTraceLine(const char* format, ...) {
    char buffer[1000];
    va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    if (length < 0) return std::string();
    return std::string(buffer);
}
