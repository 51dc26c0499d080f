#include "platform/WriteOnlyFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/HostPath.h"

namespace platform {

bool WriteOnlyFile::Create(std::string_view windowsOrHostPath) {
    m_fd.Close();
    m_fd =
        UniqueFd(open(HostPath(windowsOrHostPath).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    return m_fd.Valid();
}

bool WriteOnlyFile::Write(const void* bytes, size_t count) {
    if (!m_fd.Valid()) return false;
    size_t done = 0;
    while (done < count) {
        const ssize_t n = write(m_fd.Get(), static_cast<const char*>(bytes) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WriteOnlyFile::Sync() {
    if (!m_fd.Valid()) return false;
    int result;
    do {
        result = fdatasync(m_fd.Get());
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool WriteOnlyFile::Close() {
    if (!m_fd.Valid()) return false;
    return m_fd.Close();
}

}  // namespace platform
