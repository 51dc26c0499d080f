/*
 * Maps a service name to its status file under the machine root and moves status records between
 * that file and memory. The text format is left to the ServiceStatus functions; this code adds the
 * path, the atomic replacement and the size limit.
 */
#include "platform/ServiceStatusFile.h"

#include <fstream>
#include <string>
#include <system_error>

#include "platform/AtomicFile.h"
#include "platform/MachineRoot.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

// A status file is a few short lines; anything longer is not one.
constexpr std::streamsize kMaxStatusFileSize = 4096;

}  // namespace

fs::path ServiceStatusPath(std::string_view serviceName) {
    return MachineRoot() / "services" / (std::string(serviceName) + ".status");
}

bool WriteServiceStatusFile(std::string_view serviceName, const ServiceStatusRecord& record) {
    const fs::path path = ServiceStatusPath(serviceName);
    std::error_code error;
    // An existing directory is no error here, and the result returned comes from the file
    // replacement alone.
    fs::create_directories(path.parent_path(), error);
    return ReplaceFileAtomically(path, ServiceStatusFileText(record), 0644);
}

std::optional<ServiceStatusRecord> ReadServiceStatusFile(std::string_view serviceName) {
    std::ifstream in(ServiceStatusPath(serviceName), std::ios::binary);
    if (!in) return std::nullopt;
    // The extra byte tells a file of exactly 4096 bytes, which is accepted, from a longer one.
    std::string text(static_cast<size_t>(kMaxStatusFileSize) + 1, '\0');
    in.read(text.data(), kMaxStatusFileSize + 1);
    // A short file sets the eof and fail bits, so only bad() signals a read error.
    if (in.bad() || in.gcount() > kMaxStatusFileSize) return std::nullopt;
    text.resize(static_cast<size_t>(in.gcount()));
    return ParseServiceStatusFile(text);
}

bool ServiceStatusFileExists(std::string_view serviceName) {
    std::error_code error;
    // The link itself is examined, so a dangling symbolic link counts as existing; a status that
    // cannot be determined gives false.
    return fs::exists(fs::symlink_status(ServiceStatusPath(serviceName), error));
}

}  // namespace platform
