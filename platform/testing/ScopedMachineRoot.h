#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Test support: a fresh, empty machine root for the lifetime of the object. Creates a unique folder
// under the system temporary folder, points TARQ_ROOT at it and reloads the machine root; the
// destructor removes the folder with its contents and restores the previous TARQ_ROOT.
class ScopedMachineRoot {
public:
    ScopedMachineRoot();
    ~ScopedMachineRoot();
    ScopedMachineRoot(const ScopedMachineRoot&) = delete;
    ScopedMachineRoot& operator=(const ScopedMachineRoot&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::optional<std::string> m_previous;
    std::filesystem::path m_path;
};

}  // namespace platform
