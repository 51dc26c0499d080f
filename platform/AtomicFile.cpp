/*
 * Puts files in place whole: the text first goes into a temporary file in the target's own
 * directory, which then gets the final name in a single step. The two writers share WriteTemporary
 * and differ in that step, since rename replaces an entry and link refuses one. The temporary name
 * is built in one place and recognised again by RemoveStaleTemporaries, so the mark and the tail
 * length must stay in step with both.
 */
#include "platform/AtomicFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "platform/UniqueFd.h"

namespace platform {
namespace {

// The end of a temporary name: mkostemp's six characters after it.
constexpr std::string_view kTemporaryMark = ".tmp.";
constexpr size_t kTemporaryTail = 6;

// write may take fewer bytes than offered, so the accepted part is dropped and the rest offered
// again. Empty text succeeds without a write.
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
    std::string name = path.string() + std::string(kTemporaryMark) + std::string(kTemporaryTail, 'X');
    UniqueFd fd(mkostemp(name.data(), O_CLOEXEC));
    if (!fd.Valid()) return {};
    // mkostemp creates the file with mode 0600; fchmod sets the wanted bits exactly, without the
    // umask. The fsync comes before the file gets its final name, so that the name never stands
    // for data that is not yet on disk.
    const bool written = fchmod(fd.Get(), static_cast<mode_t>(mode)) == 0 && WriteAll(fd.Get(), text) &&
                         fsync(fd.Get()) == 0;
    // Close comes first in the condition so that it runs even after a failed write.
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
    // After a successful link the file has two names, and only the temporary one goes; after a
    // failed one this removes the file itself.
    unlink(temporary.c_str());
    return linked;
}

int RemoveStaleTemporaries(const std::filesystem::path& folder, std::string_view prefix) {
    const size_t ending = kTemporaryMark.size() + kTemporaryTail;
    int removed = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The length test must come first: it keeps the subtraction below from wrapping and the
        // prefix from overlapping the ending. With prefix "a.json" a name needs 6 + 11 = 17
        // characters, as "a.json.tmp.Ab12Cd" has, and the mark is looked for at 17 - 11 = 6.
        if (name.size() < prefix.size() + ending || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - ending, kTemporaryMark.size(), kTemporaryMark) != 0) {
            continue;
        }
        std::error_code kind;
        // A failure here goes to its own error code and only leaves the file uncounted; `error`
        // would end the listing.
        if (it->is_regular_file(kind) && std::filesystem::remove(it->path(), kind)) ++removed;
    }
    return removed;
}

}  // namespace platform
