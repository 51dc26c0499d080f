#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/UniqueFd.h"

namespace platform {

// One piece of a gathered write.
struct FileBuffer {
    const void* data = nullptr;
    size_t size = 0;
};

// A file written from its start, for files that must reach the disk whole before they count: the
// writer creates it under a name of its own, writes, syncs and closes it, checking each step, and
// then puts it in place (RenameEntry). Opened close-on-exec, mode 0644 less the umask. One object is
// used by one thread at a time. Move-only.
class WriteOnlyFile {
public:
    // Creates the file at a Windows-style or host path (HostPath), or empties the file that is
    // there; closes the file held before. False when it cannot be created.
    bool Create(std::string_view windowsOrHostPath);
    bool IsOpen() const { return m_fd.Valid(); }

    // Appends count bytes, going on after short writes and interruptions. False without a file or
    // when the bytes could not all be written (a full disk among others).
    bool Write(const void* bytes, size_t count);
    // Appends the buffers in order, as Write would one after the other, in as few system calls as
    // the system takes (at most 1024 buffers a call); nothing is copied. False as Write.
    bool WriteGather(std::span<const FileBuffer> buffers);
    // Waits until the data written so far are on the disk (fdatasync). False without a file or on
    // failure.
    bool Sync();
    // Closes the file; false when there was none or closing reported an error (data may be lost).
    bool Close();

private:
    UniqueFd m_fd;
};

}  // namespace platform
