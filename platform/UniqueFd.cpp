/*
 * Closes a held descriptor at most once, as Close and moves empty the holder through Release.
 */
#include "platform/UniqueFd.h"

#include <unistd.h>

namespace platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = other.Release();
    }
    return *this;
}

UniqueFd::~UniqueFd() { Close(); }

int UniqueFd::Release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

bool UniqueFd::Close() {
    if (m_fd < 0) return true;
    // Emptied before close(), so a failed close is not repeated on a number that may be reused.
    const int fd = Release();
    return close(fd) == 0;
}

}  // namespace platform
