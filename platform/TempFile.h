#pragma once

#include <string_view>

namespace platform {

// Creates a new, empty file readable and writable by its owner only (mode 0600), failing when
// anything of that name exists already (a file, a folder, a dangling link). The path is a
// Windows-style or host path (HostPath). The file is closed again at once. One open and close.
bool CreateExclusiveFile(std::string_view windowsOrHostPath);

}  // namespace platform
