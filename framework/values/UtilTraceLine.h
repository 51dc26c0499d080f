#pragma once

#include <string>

// One trace line in printf form, cut at 999 bytes: the fixed 1000-byte buffer of the
// trace formats, never written past its end.
std::string UtilTraceLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
