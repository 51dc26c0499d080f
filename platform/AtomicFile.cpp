#include "platform/AtomicFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/UniqueFd.h"

namespace platform {
namespace {

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t count = write(fd, text.data(), text.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(count));
    }
    return true;
}

// Writes a complete temporary file beside `path`; its name, or empty on failure (nothing left).
std::string WriteTemporary(const std::filesystem::path& path, std::string_view text, unsigned mode) {
    std::string name = path.string() + ".tmp.XXXXXX";
    UniqueFd fd(mkostemp(name.data(), O_CLOEXEC));
    if (!fd.Valid()) return {};
    const bool written = fchmod(fd.Get(), static_cast<mode_t>(mode)) == 0 && WriteAll(fd.Get(), text) &&
                         fsync(fd.Get()) == 0;
    if (!fd.Close() || !written) {
        unlink(name.c_str());
        return {};
    }
    return name;
}

}  // namespace

bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view text, unsigned mode) {
    const std::string temporary = WriteTemporary(path, text, mode);
    if (temporary.empty()) return false;
    if (rename(temporary.c_str(), path.c_str()) == 0) return true;
    unlink(temporary.c_str());
    return false;
}

bool CreateFileAtomically(const std::filesystem::path& path, std::string_view text, unsigned mode) {
    const std::string temporary = WriteTemporary(path, text, mode);
    if (temporary.empty()) return false;
    const bool linked = link(temporary.c_str(), path.c_str()) == 0;
    unlink(temporary.c_str());
    return linked;
}

}  // namespace platform
