/*
 * The result is a string literal; callers must not free it.
 */
#include "framework/base/TarqGetVersion.h"

const char* TarqGetVersion() { return "3.0.0.4"; }
