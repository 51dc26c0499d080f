#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Entries of folders, at Windows-style or host paths (HostPath; no case fallback). None of these
// follows a symbolic link in the last component of its path: a link is an entry like a file, and
// removing it removes the link, never what it points to.

// The names in the folder, "." and ".." left out, in no particular order. nullopt when the path is
// not a folder (a link to one included) or cannot be read.
std::optional<std::vector<std::string>> ListFolder(std::string_view windowsOrHostPath);
// The same, taking a link at the path itself to the folder it points to: for a folder that the
// configuration names, which may be a link; the entries listed are still not followed.
std::optional<std::vector<std::string>> ListFolderFollowingLink(std::string_view windowsOrHostPath);

// Removes a file or a link (unlink); a folder is not removed (false), as on Windows.
bool RemoveFileEntry(std::string_view windowsOrHostPath);

// Removes an empty folder (rmdir); false for a folder that is not empty, a file or a link.
bool RemoveEmptyFolder(std::string_view windowsOrHostPath);

// Renames an entry, replacing the file of the new name when there is one (rename).
bool RenameEntry(std::string_view fromWindowsOrHostPath, std::string_view toWindowsOrHostPath);

// The time of the entry's last change in seconds since 1970 (its modification time, lstat).
std::optional<int64_t> EntryModifiedTime(std::string_view windowsOrHostPath);

// The bytes the caller may still write on the file system that holds the path (statvfs).
std::optional<uint64_t> FreeBytesAvailable(std::string_view windowsOrHostPath);

}  // namespace platform
