/*
 * Turns an environment variable into one normalised path held in a function-local static. Lookups
 * return a reference to it and a reload assigns to it in place, so earlier references stay valid.
 */
#include "platform/MachineRoot.h"

#include <cstdlib>
#include <system_error>

namespace platform {
namespace {

std::filesystem::path RootFromEnvironment() {
    const char* value = std::getenv("TARQ_ROOT");
    std::filesystem::path root = (value != nullptr && *value != '\0') ? value : "/var/lib/tarq";
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(root, error);
    // On failure the root stays relative instead of throwing.
    if (!error) root = std::move(absolute);
    root = root.lexically_normal();
    // "/srv/tarq/" has an empty file name and loses its slash; "/" has no relative part and is
    // kept.
    if (!root.has_filename() && root.has_relative_path()) root = root.parent_path();
    return root;
}

std::filesystem::path& Root() {
    static std::filesystem::path root = RootFromEnvironment();
    return root;
}

}  // namespace

const std::filesystem::path& MachineRoot() { return Root(); }

void ReloadMachineRoot() { Root() = RootFromEnvironment(); }

}  // namespace platform
