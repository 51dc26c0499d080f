#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Turns a Windows-style path into a host path; the only place that rewrites separators.
//   "X:\a" or "X:a" (any drive letter, either case) -> <machine root>/drive_x/a; "X:" -> drive_x
//   "\a" (rooted, no drive)                         -> <machine root>/drive_c/a
//   "/a..." (already a host path)                   -> unchanged
//   "a\b" (relative)                                -> "a/b", still relative
// Every "\" of a Windows path becomes "/". Pure string work: touches no file.
std::string HostPath(std::string_view windowsPath);

// HostPath(), then for each component that does not exist as written, the entry of its folder that
// matches it ignoring ASCII case (the first in byte order when several do), as Windows finds files.
// Answers HostPath() unchanged when some component matches nothing. One stat when the path exists
// as written; otherwise a folder listing per missing component.
std::filesystem::path ResolveForReading(std::string_view windowsPath);

// For names and paths built from outside input, which must stay inside the folder they are meant
// for. IsSafeRelativePath refuses an empty path, a NUL byte, a leading "/" or "\", a drive prefix and
// any ".." component (either separator). IsSafeName refuses the same plus "." and any separator.
bool IsSafeName(std::string_view name);
bool IsSafeRelativePath(std::string_view path);

// Whether the drive of a Windows-style path is there: its "drive_x" folder of the machine root
// exists (a rooted path without a drive is on C:). A host path or a relative one: true.
bool DriveExists(std::string_view windowsOrHostPath);

// Creates the folder and its missing parents, reusing existing folders whose names differ only in
// ASCII case. True when the folder exists afterwards.
bool CreateFolderPath(std::string_view windowsOrHostPath);

}  // namespace platform
