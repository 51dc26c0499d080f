#pragma once

#include <filesystem>

namespace platform {

// The folder that stands for the Windows machine: $TARQ_ROOT, or /var/lib/tarq when it is unset or
// empty, made absolute against the working folder and without a trailing separator. Read from the
// environment on first use and kept; cheap after that.
const std::filesystem::path& MachineRoot();

// Reads TARQ_ROOT again (tests point it at a folder of their own). References returned by
// MachineRoot() before then see the new value; must not race with threads calling MachineRoot().
void ReloadMachineRoot();

}  // namespace platform
