#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// What a File could not do: the step ("open", "size", "read", "write", "flush", "close") and the
// host path, in what().
class FileError : public std::runtime_error {
public:
    FileError(const char* step, const std::string& hostPath);
    const char* Step() const { return m_step; }

private:
    const char* m_step;
};

// A buffered file over std::FILE, opened by a Windows-style or host path; every failure raises
// FileError, to be caught where the caller reports it. Reading finds the path as ResolveForReading
// does (a missing component matched ignoring ASCII case) and opens only a regular file, so a folder
// fails and a pipe never blocks the open. Writing (from empty) and appending create the file at
// HostPath as written, mode 0666 less the umask. The descriptor is close-on-exec. One thread at a
// time; move-only; the destructor closes without raising (a failed last flush goes unseen there:
// call Close to learn of it).
class File {
public:
    enum class Mode { kRead, kWrite, kAppend };

    File() = default;
    File(std::string_view windowsOrHostPath, Mode mode) { Open(windowsOrHostPath, mode); }
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Closes the file held before (without raising), then opens. One open and one fstat.
    void Open(std::string_view windowsOrHostPath, Mode mode);
    bool IsOpen() const { return m_file != nullptr; }

    // The length in bytes now, written but unflushed bytes aside (one fstat).
    int64_t Length() const;
    // Reads up to count bytes; fewer only at the end of the file.
    size_t Read(void* buffer, size_t count);
    // Reads the whole file, not read from before, into bytes: false, nothing read, when Length()
    // exceeds limit; "read" raised as well when the file ends before or goes on past that length
    // (it changed while it was read). One fstat and the reads.
    bool ReadAll(std::string& bytes, size_t limit);
    // Writes all count bytes into the buffer (a write to the file when the buffer fills).
    void Write(const void* data, size_t count);
    void Write(std::string_view text) { Write(text.data(), text.size()); }
    // Hands the buffered bytes to the system.
    void Flush();
    // Flushes and closes; raises when either fails (the file is closed all the same). Nothing
    // without a file.
    void Close();

private:
    [[noreturn]] void Fail(const char* step) const;
    void Release() noexcept;

    std::FILE* m_file = nullptr;
    std::string m_hostPath;
};

}  // namespace platform
