/*
 * Opens a descriptor with the flags the mode needs, checks it, then wraps it in a stdio stream
 * that the other methods work through. A null m_file means no file is open, and the reads, writes,
 * flushes and length queries fail on it. Errors go through Fail, which joins the step to
 * m_hostPath. Release closes silently for the destructor, move assignment and Open, while Close
 * reports a failure.
 */
#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/HostPath.h"
#include "platform/UniqueFd.h"

namespace platform {

// Only the pointer to step is kept, so it must outlive the error; the callers here pass string
// literals.
FileError::FileError(const char* step, const std::string& hostPath)
    : std::runtime_error(std::string(step) + " failed: " + hostPath), m_step(step) {}

File::~File() { Release(); }

File::File(File&& other) noexcept
    : m_file(std::exchange(other.m_file, nullptr)), m_hostPath(std::move(other.m_hostPath)) {}

File& File::operator=(File&& other) noexcept {
    // Without this check, a self-move would close the very file it should keep.
    if (this != &other) {
        Release();
        m_file = std::exchange(other.m_file, nullptr);
        m_hostPath = std::move(other.m_hostPath);
    }
    return *this;
}

void File::Open(std::string_view windowsOrHostPath, Mode mode) {
    Release();
    // Stored before the open is tried, so that the error can name the path.
    m_hostPath = mode == Mode::kRead ? ResolveForReading(windowsOrHostPath).string() : HostPath(windowsOrHostPath);
    // Opened here rather than by fopen so that close-on-exec and, for reading, the non-blocking
    // open of a pipe and the regular-file check come before any byte is read.
    int flags = O_CLOEXEC;
    const char* streamMode = "rb";
    switch (mode) {
        case Mode::kRead:
            flags |= O_RDONLY | O_NONBLOCK;
            break;
        case Mode::kWrite:
            flags |= O_WRONLY | O_CREAT | O_TRUNC;
            streamMode = "wb";
            break;
        case Mode::kAppend:
            flags |= O_WRONLY | O_CREAT | O_APPEND;
            streamMode = "ab";
            break;
    }
    UniqueFd fd(open(m_hostPath.c_str(), flags, 0666));
    struct stat status {};
    if (!fd.Valid() || fstat(fd.Get(), &status) != 0) Fail("open");
    // Setting the status flags to 0 drops O_NONBLOCK once the file is known to be regular; the
    // access mode isn't affected.
    if (mode == Mode::kRead && (!S_ISREG(status.st_mode) || fcntl(fd.Get(), F_SETFL, 0) != 0)) Fail("open");
    m_file = fdopen(fd.Get(), streamMode);
    if (!m_file) Fail("open");
    // From here the stream owns the descriptor. Giving it up earlier would leak it when fdopen
    // fails; not giving it up would close it twice.
    fd.Release();
}

int64_t File::Length() const {
    struct stat status {};
    if (!m_file || fstat(fileno(m_file), &status) != 0) Fail("size");
    return static_cast<int64_t>(status.st_size);
}

size_t File::Read(void* buffer, size_t count) {
    if (!m_file) Fail("read");
    const size_t read = std::fread(buffer, 1, count, m_file);
    // A short count alone may just be the end of the file, so ferror decides.
    if (read < count && std::ferror(m_file)) Fail("read");
    return read;
}

bool File::ReadAll(std::string& bytes, size_t limit) {
    const int64_t length = Length();
    if (static_cast<uint64_t>(length) > limit) return false;
    bytes.resize(static_cast<size_t>(length));
    char beyond = 0;
    // For a length of 10, the first read must give 10 bytes and the second none; a further byte
    // means the file grew.
    if (Read(bytes.data(), bytes.size()) != bytes.size() || Read(&beyond, 1) != 0) Fail("read");
    return true;
}

void File::Write(const void* data, size_t count) {
    if (!m_file || std::fwrite(data, 1, count, m_file) != count) Fail("write");
}

void File::Flush() {
    if (!m_file || std::fflush(m_file) != 0) Fail("flush");
}

void File::Close() {
    if (!m_file) return;
    // m_file is cleared before the result is known, since a stream may not be closed again even
    // when fclose fails.
    const bool closed = std::fclose(std::exchange(m_file, nullptr)) == 0;
    if (!closed) Fail("close");
}

void File::Fail(const char* step) const { throw FileError(step, m_hostPath); }

void File::Release() noexcept {
    if (m_file) std::fclose(std::exchange(m_file, nullptr));
}

}  // namespace platform
