#pragma once

#include <string>
#include <string_view>

namespace platform {

// The program name in a path: the file name without its folder ("/" or "\" separated), less one
// trailing ".exe" in any case. "/opt/tarq/tarq.rec" gives "tarq.rec", "C:\x\tarq.rec.EXE" too.
std::string ProgramNameFromPath(std::string_view path);

// The absolute path of the running executable; empty when the system does not tell it.
std::string ExecutablePath();

// ProgramNameFromPath(ExecutablePath()): the name services and logs carry.
std::string ProgramName();

}  // namespace platform
