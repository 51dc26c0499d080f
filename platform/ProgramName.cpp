/*
 * Finds the running executable through the /proc/self/exe link and cuts its path down to a bare
 * program name.
 */
#include "platform/ProgramName.h"

#include <unistd.h>

#include <vector>

#include "platform/AsciiCase.h"

namespace platform {

std::string ProgramNameFromPath(std::string_view path) {
    const size_t separator = path.find_last_of("/\\");
    std::string_view name = separator == path.npos ? path : path.substr(separator + 1);
    constexpr std::string_view kExe = ".exe";
    // The strict > leaves a name that is just ".exe" whole.
    if (name.size() > kExe.size() && EqualsIgnoringAsciiCase(name.substr(name.size() - kExe.size()), kExe)) {
        name.remove_suffix(kExe.size());
    }
    return std::string(name);
}

std::string ExecutablePath() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return {};
        // readlink cuts a long path off silently, so a result that fills the buffer may be
        // incomplete and is read again into a larger one.
        if (static_cast<size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<size_t>(length));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string ProgramName() { return ProgramNameFromPath(ExecutablePath()); }

}  // namespace platform
