#pragma once

namespace platform {

// Owns a file descriptor and closes it on destruction; -1 holds none. Move-only.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    int Release();

    // Closes the descriptor now, answering close()'s success (true when none was held).
    bool Close();

private:
    int m_fd = -1;
};

}  // namespace platform
