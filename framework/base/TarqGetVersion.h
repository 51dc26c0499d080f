#pragma once

// The framework version, "3.0.0.4", the same in every program.
const char* TarqGetVersion();
