/*
 * Opens regular files for reading and reads them by offset. Open checks the type on the descriptor
 * it has just opened, so the file tested is the file kept; Length and ReadAt then work on that
 * descriptor.
 */
#include "platform/ReadOnlyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/HostPath.h"

namespace platform {

bool ReadOnlyFile::Open(std::string_view windowsOrHostPath) {
    // Closed before anything can fail, so a failed Open leaves no file open.
    m_fd.Close();
    UniqueFd fd(open(ResolveForReading(windowsOrHostPath).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!fd.Valid() || fstat(fd.Get(), &status) != 0) return false;
    if (!S_ISREG(status.st_mode)) {
        errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;  // what the caller reports as the cause
        return false;
    }
    m_fd = std::move(fd);
    return true;
}

bool ReadOnlyFile::Exists(std::string_view windowsOrHostPath) {
    struct stat status {};
    return stat(ResolveForReading(windowsOrHostPath).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

int64_t ReadOnlyFile::Length() const {
    struct stat status {};
    if (!m_fd.Valid() || fstat(m_fd.Get(), &status) != 0) return -1;
    return static_cast<int64_t>(status.st_size);
}

int64_t ReadOnlyFile::ReadAt(uint64_t offset, void* buffer, size_t count) const {
    if (!m_fd.Valid()) return -1;
    size_t done = 0;
    while (done < count) {
        const ssize_t n = pread(m_fd.Get(), static_cast<char*>(buffer) + done, count - done,
                                static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // End of file: with 10 bytes, a read of 4 at offset 8 gets 2, then 0, and answers 2.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

}  // namespace platform
