#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/UniqueFd.h"

namespace platform {

// A regular file opened for reading only (close-on-exec) and read at given offsets, so that readers
// keep no shared position. Other processes may read, write, rename or remove the file meanwhile, as
// with a Windows file opened with sharing for everything. One object is used by one thread at a
// time. Move-only.
class ReadOnlyFile {
public:
    // Opens the file at a Windows-style or host path, found as ResolveForReading finds it; closes
    // the file held before. False when there is no regular file at the path or it cannot be opened.
    bool Open(std::string_view windowsOrHostPath);
    void Close() { m_fd.Close(); }
    // Whether there is a regular file at the path, found as Open finds it (no open; one stat when
    // the path exists as written).
    static bool Exists(std::string_view windowsOrHostPath);
    bool IsOpen() const { return m_fd.Valid(); }

    // The length in bytes now (one fstat); -1 without a file or on failure.
    int64_t Length() const;

    // Reads count bytes at offset into buffer, going on after short reads and interruptions. Answers
    // the bytes read, fewer than count only at the end of the file, or -1 without a file or on a read
    // error.
    int64_t ReadAt(uint64_t offset, void* buffer, size_t count) const;

private:
    UniqueFd m_fd;
};

}  // namespace platform
