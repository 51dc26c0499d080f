/*
 * Both parameters are unnamed because nothing reads them.
 */
#include "framework/base/DebugTrace.h"

void DebugTrace(const char*, int) {}
