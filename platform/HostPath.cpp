/*
 * Maps Windows-style paths to host paths below the machine root, then, where asked, corrects the
 * case of names against the disk. HostPath does the text part and the file-touching functions
 * start from its result. ResolveIgnoringCase walks the components and reports whether all were
 * found: reading needs them all, while folder creation also uses a partial match. The two name
 * checks look at text alone.
 */
#include "platform/HostPath.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/AsciiCase.h"
#include "platform/MachineRoot.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasDrivePrefix(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
}

std::string WithSlashes(std::string_view path) {
    std::string result(path);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

// <machine root>/<folder>, then `rest` (its leading separators dropped) below it.
std::string UnderRoot(std::string_view folder, std::string_view rest) {
    while (!rest.empty() && IsSeparator(rest.front())) rest.remove_prefix(1);
    // The leading separators are gone by now; an absolute right-hand side would otherwise lead
    // away from the root.
    std::string result = (MachineRoot() / folder).string();
    if (!rest.empty()) result += '/' + WithSlashes(rest);
    return result;
}

bool Exists(const fs::path& path) {
    // Looks at the link itself, so a dangling link counts as existing.
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// The entry of `folder` named `name` ignoring ASCII case, the first in byte order when several are.
std::optional<fs::path> FindIgnoringCase(const fs::path& folder, const std::string& name) {
    std::error_code error;
    // A relative path starts with nothing resolved, which means the current folder.
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, error);
    if (error) return std::nullopt;
    std::optional<std::string> best;
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::string entry = it->path().filename().string();
        // Keeping the smallest name makes the choice independent of listing order: with "DATA" and
        // "Data" both there, "DATA" wins.
        if (EqualsIgnoringAsciiCase(entry, name) && (!best || entry < *best)) best = std::move(entry);
    }
    if (error || !best) return std::nullopt;
    return folder / *best;
}

struct Resolution {
    fs::path path;  // the existing part with names as found on disk, then the rest as written
    bool complete;  // every component exists
};

Resolution ResolveIgnoringCase(const fs::path& written) {
    // The usual case, which needs no folder listing.
    if (Exists(written)) return {written, true};
    fs::path resolved;
    bool complete = true;
    for (const fs::path& component : written) {
        const std::string name = component.string();
        fs::path next = resolved / component;
        // The root and the names "." and ".." are taken as written. After the first component
        // without a match, the rest is appended unchecked, since nothing can exist below a missing
        // folder.
        if (complete && !component.has_root_path() && name != "." && name != ".." && !name.empty() &&
            !Exists(next)) {
            std::optional<fs::path> found = FindIgnoringCase(resolved, name);
            if (found) {
                next = std::move(*found);
            } else {
                complete = false;
            }
        }
        // The next component is looked up below the name found on disk: for DATA/A.BIN, "Data" is
        // found first and A.BIN is then searched for inside it.
        resolved = std::move(next);
    }
    return {resolved, complete};
}

}  // namespace

std::string HostPath(std::string_view windowsPath) {
    // Tested first, so a host path keeps any backslash in its names.
    if (!windowsPath.empty() && windowsPath.front() == '/') return std::string(windowsPath);
    if (HasDrivePrefix(windowsPath)) {
        const char letter =
            windowsPath[0] <= 'Z' ? static_cast<char>(windowsPath[0] - 'A' + 'a') : windowsPath[0];
        // Dropping "X:" and then the leading separators makes "X:a" and "X:\a" the same path.
        return UnderRoot(std::string("drive_") + letter, windowsPath.substr(2));
    }
    if (!windowsPath.empty() && windowsPath.front() == '\\') return UnderRoot("drive_c", windowsPath);
    return WithSlashes(windowsPath);
}

fs::path ResolveForReading(std::string_view windowsPath) {
    const fs::path written = HostPath(windowsPath);
    Resolution resolution = ResolveIgnoringCase(written);
    // A partly corrected path is dropped, so a failed open reports the path as written.
    return resolution.complete ? std::move(resolution.path) : written;
}

bool IsSafeRelativePath(std::string_view path) {
    if (path.empty() || IsSeparator(path.front()) || HasDrivePrefix(path)) return false;
    // System calls end a path at the first NUL, so they would use a shorter path than the one
    // checked here.
    if (path.find('\0') != std::string_view::npos) return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = start;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        // Compares whole components: "a/../b" is refused, but "a..b" passes.
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

bool IsSafeName(std::string_view name) {
    return IsSafeRelativePath(name) && name != "." &&
           std::find_if(name.begin(), name.end(), IsSeparator) == name.end();
}

bool DriveExists(std::string_view windowsOrHostPath) {
    std::string_view drive;
    if (HasDrivePrefix(windowsOrHostPath))
        drive = windowsOrHostPath.substr(0, 2);
    else if (!windowsOrHostPath.empty() && windowsOrHostPath.front() == '\\')
        drive = "C:";
    else
        return true;
    std::error_code error;
    // The added separator makes it the drive's top folder, and the lookup ignores the case of the
    // folder's name too.
    return fs::is_directory(ResolveForReading(std::string(drive) + "\\"), error);
}

bool CreateFolderPath(std::string_view windowsOrHostPath) {
    // Uses even a partial match: with "Data" on disk, C:\DATA\New gives Data/New rather than a
    // second folder DATA.
    const fs::path folder = ResolveIgnoringCase(HostPath(windowsOrHostPath)).path;
    std::error_code error;
    fs::create_directories(folder, error);
    // This check decides the result, so a folder that was there before counts as success, and a
    // file of that name doesn't.
    return fs::is_directory(folder, error);
}

}  // namespace platform
