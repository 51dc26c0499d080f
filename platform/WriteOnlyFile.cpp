/*
 * Writes a file through one owned descriptor, retrying interrupted calls and carrying on after
 * short writes. Create replaces the descriptor, and the other methods return false while there is
 * none. A false from a write does not mean that nothing was written: earlier calls may already
 * have put part of the data in the file.
 */
#include "platform/WriteOnlyFile.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/HostPath.h"

namespace platform {

namespace {

// writev refuses a longer list, so WriteGather sends more buffers than this in several calls.
constexpr size_t kMaxGatherBuffers = 1024;  // IOV_MAX

}  // namespace

bool WriteOnlyFile::Create(std::string_view windowsOrHostPath) {
    // Closed before the open, so a failed Create leaves no file held, not the earlier one.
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
        // A return of 0 counts as failure too, since retrying without progress could loop forever.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WriteOnlyFile::WriteGather(std::span<const FileBuffer> buffers) {
    if (!m_fd.Valid()) return false;
    std::array<iovec, kMaxGatherBuffers> pieces;
    size_t next = 0;  // the first buffer not yet wholly written
    size_t skip = 0;  // bytes of it already written
    while (next < buffers.size()) {
        size_t count = 0;
        for (size_t i = next; i < buffers.size() && count < pieces.size(); ++i) {
            const size_t offset = i == next ? skip : 0;
            // Empty buffers take no slot in pieces.
            if (buffers[i].size <= offset) continue;
            pieces[count].iov_base = const_cast<char*>(static_cast<const char*>(buffers[i].data) + offset);
            pieces[count].iov_len = buffers[i].size - offset;
            ++count;
        }
        // Only empty buffers are left, so everything is written; a writev of no pieces would
        // return 0 and look like a failure.
        if (count == 0) return true;
        const ssize_t n = writev(m_fd.Get(), pieces.data(), static_cast<int>(count));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // Past what the call wrote: whole buffers, then into the one it ended in.
        size_t written = static_cast<size_t>(n) + skip;
        while (next < buffers.size() && written >= buffers[next].size) {
            written -= buffers[next].size;
            ++next;
        }
        skip = written;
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
