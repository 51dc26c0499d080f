/*
 * Turns each path into a host path and hands it to one system call or a short run of them,
 * reporting failure as false or nullopt. Both listings share List and differ only in whether a
 * link at the path itself may be opened. Where the last component must be taken as the entry
 * itself, EntryPath first strips trailing slashes.
 */
#include "platform/FolderEntries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>

#include "platform/HostPath.h"

namespace platform {

namespace {

// The host path without trailing separators: with one, the last component of a link would be
// the link's target.
std::string EntryPath(std::string_view windowsOrHostPath) {
    // The loop stops at one character, so "/" stays "/" while "/a//" becomes "/a".
    std::string path = HostPath(windowsOrHostPath);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::optional<std::vector<std::string>> List(std::string_view windowsOrHostPath, int linkFlag) {
    // O_DIRECTORY makes the open fail on anything but a folder. With O_NOFOLLOW in linkFlag, a
    // link in the last component fails too; links earlier in the path are still followed.
    const int fd = open(EntryPath(windowsOrHostPath).c_str(), O_RDONLY | O_DIRECTORY | linkFlag | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    DIR* folder = fdopendir(fd);
    if (!folder) {
        // fdopendir takes over the descriptor only when it succeeds; after that, closedir closes
        // both.
        close(fd);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    closedir(folder);
    return names;
}

}  // namespace

std::optional<std::vector<std::string>> ListFolder(std::string_view windowsOrHostPath) {
    return List(windowsOrHostPath, O_NOFOLLOW);
}

std::optional<std::vector<std::string>> ListFolderFollowingLink(std::string_view windowsOrHostPath) {
    return List(windowsOrHostPath, 0);
}

bool RemoveFileEntry(std::string_view windowsOrHostPath) {
    return unlink(EntryPath(windowsOrHostPath).c_str()) == 0;
}

bool RemoveEmptyFolder(std::string_view windowsOrHostPath) {
    const std::string path = EntryPath(windowsOrHostPath);
    struct stat status {};
    // lstat describes a link itself, so a link to a folder doesn't pass as a folder.
    if (lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
    return rmdir(path.c_str()) == 0;
}

bool RenameEntry(std::string_view fromWindowsOrHostPath, std::string_view toWindowsOrHostPath) {
    return std::rename(HostPath(fromWindowsOrHostPath).c_str(), HostPath(toWindowsOrHostPath).c_str()) == 0;
}

std::optional<int64_t> EntryModifiedTime(std::string_view windowsOrHostPath) {
    struct stat status {};
    if (lstat(EntryPath(windowsOrHostPath).c_str(), &status) != 0) return std::nullopt;
    return static_cast<int64_t>(status.st_mtim.tv_sec);
}

std::optional<uint64_t> FreeBytesAvailable(std::string_view windowsOrHostPath) {
    struct statvfs status {};
    if (statvfs(HostPath(windowsOrHostPath).c_str(), &status) != 0) return std::nullopt;
    // f_bavail counts the blocks open to unprivileged users in units of f_frsize: 1000 blocks of
    // 4096 bytes give 4096000. Both are widened first so that the product is computed in 64 bits.
    return static_cast<uint64_t>(status.f_bavail) * static_cast<uint64_t>(status.f_frsize);
}

}  // namespace platform
