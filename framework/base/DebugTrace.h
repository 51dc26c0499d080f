#pragma once

// The debug-trace hook: the service entry passes its trace texts and numbers here, and device
// sessions use it as their default data handler. It writes nothing and costs a call.
void DebugTrace(const char* text, int number);
