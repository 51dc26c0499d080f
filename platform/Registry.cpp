#include "platform/Registry.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/MachineRoot.h"
#include "platform/RegistryHive.h"
#include "platform/UniqueFd.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

fs::path RegistryFile() { return MachineRoot() / "system.reg"; }

// What tells one version of system.reg from another. Writers never change a file in place, they
// rename a new one over it, so a new inode means new contents; size and modification time catch
// editors that rewrite the file in place.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    time_t mtimeSeconds = 0;
    long mtimeNanoseconds = 0;

    explicit FileIdentity(const struct stat& status)
        : device(status.st_dev),
          inode(status.st_ino),
          size(status.st_size),
          mtimeSeconds(status.st_mtim.tv_sec),
          mtimeNanoseconds(status.st_mtim.tv_nsec) {}
    FileIdentity() = default;
    bool operator==(const FileIdentity&) const = default;
};

bool ReadAll(int fd, std::string& text) {
    char buffer[65536];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count == 0) return true;
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.append(buffer, static_cast<size_t>(count));
    }
}

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t count = write(fd, text.data(), text.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(count));
    }
    return true;
}

// The process's parsed copy of system.reg. Every member is guarded by `mutex`.
struct Store {
    std::mutex mutex;
    bool loaded = false;
    fs::path file;  // the system.reg it was read from (tests move the machine root)
    bool present = false;
    FileIdentity identity;
    // Keeps the cached version's inode alive, so that its number cannot be given to a later version
    // of the file while we compare against it.
    UniqueFd held;
    RegistryHive hive;

    void Keep(const fs::path& from, UniqueFd fd, const FileIdentity& version, RegistryHive contents) {
        loaded = true;
        file = from;
        present = fd.Valid();
        identity = version;
        held = std::move(fd);
        hive = std::move(contents);
    }

    // Brings the copy up to date with the file; false when something exists in its place that cannot
    // be read as a file.
    bool Refresh() {
        const fs::path current = RegistryFile();
        struct stat status;
        if (stat(current.c_str(), &status) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) return false;
            if (!loaded || file != current || present) {
                Keep(current, UniqueFd(), FileIdentity(), RegistryHive());
            }
            return true;
        }
        if (loaded && file == current && present && identity == FileIdentity(status)) return true;
        // Non-blocking, so that a FIFO in its place is refused rather than waited on.
        UniqueFd fd(open(current.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        std::string text;
        if (!fd.Valid() || fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
            !ReadAll(fd.Get(), text)) {
            return false;
        }
        Keep(current, std::move(fd), FileIdentity(status), RegistryHive::Parse(text));
        return true;
    }

    // Replaces system.reg with `contents`: a new file of a unique name beside it, renamed over it.
    // The caller holds the write lock.
    bool Replace(RegistryHive contents) {
        const std::string text = contents.Format();
        std::string temporary = file.string() + ".XXXXXX";
        UniqueFd out(mkostemp(temporary.data(), O_CLOEXEC));
        if (!out.Valid()) return false;
        if (!WriteAll(out.Get(), text) || !out.Close() || rename(temporary.c_str(), file.c_str()) != 0) {
            unlink(temporary.c_str());
            return false;
        }
        UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat status;
        if (!fd.Valid() || fstat(fd.Get(), &status) != 0) {
            loaded = false;
        } else {
            Keep(file, std::move(fd), FileIdentity(status), std::move(contents));
        }
        return true;
    }
};

Store& TheStore() {
    static Store store;
    return store;
}

// The exclusive lock on system.reg.lock that writers in every process take; held while it lives.
UniqueFd LockForWriting(const fs::path& registryFile) {
    std::error_code ignored;
    fs::create_directories(registryFile.parent_path(), ignored);
    const std::string lockFile = registryFile.string() + ".lock";
    UniqueFd fd(open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    while (fd.Valid() && flock(fd.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) fd.Close();
    }
    return fd;
}

}  // namespace

std::optional<RegistryKey> RegistryKey::Open(std::string_view keyPath) {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    if (!store.Refresh() || !store.hive.HasKey(keyPath)) return std::nullopt;
    return RegistryKey(keyPath);
}

RegistryKey RegistryKey::OpenOrCreate(std::string_view keyPath) { return RegistryKey(keyPath); }

std::optional<RegValue> RegistryKey::Read(std::string_view name) const {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    if (!store.Refresh()) return std::nullopt;
    const RegValue* value = store.hive.Find(m_path, name);
    if (value == nullptr) return std::nullopt;
    return *value;
}

bool RegistryKey::WriteDword(std::string_view name, uint32_t value) {
    std::vector<uint8_t> data;
    for (int shift = 0; shift < 32; shift += 8) data.push_back(static_cast<uint8_t>(value >> shift));
    return Write(name, {RegType::Dword, std::move(data)});
}

bool RegistryKey::WriteString(std::string_view name, std::string_view text) {
    std::vector<uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    return Write(name, {RegType::String, std::move(data)});
}

bool RegistryKey::WriteBytes(std::string_view name, const std::vector<uint8_t>& data) {
    return Write(name, {RegType::Binary, data});
}

bool RegistryKey::Write(std::string_view name, RegValue value) {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    const UniqueFd writeLock = LockForWriting(RegistryFile());
    if (!writeLock.Valid() || !store.Refresh()) return false;
    RegistryHive changed = store.hive;
    return changed.Set(m_path, name, std::move(value)) && store.Replace(std::move(changed));
}

}  // namespace platform
