#include "framework/server/TarqSettingsFile.h"

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "framework/values/UtilValuesIO.h"
#include "platform/AtomicFile.h"
#include "platform/CalendarTime.h"
#include "platform/File.h"
#include "platform/HostPath.h"

namespace fs = std::filesystem;

namespace {

// No settings file is larger than the values reader accepts (64 MiB of text).
constexpr size_t kMaxFileBytes = size_t{64} << 20;

std::string Text(const BaseString& text) { return text.ToStdString(); }

// The host file that a read of the Windows path opens, when it is a regular file.
bool ResolveFile(const std::string& path, fs::path& host) {
    host = platform::ResolveForReading(path);
    std::error_code error;
    return fs::is_regular_file(host, error);
}

bool ReadFile(const fs::path& host, std::string& bytes) {
    try {
        return platform::File(host.string(), platform::File::Mode::kRead).ReadAll(bytes, kMaxFileBytes);
    } catch (const platform::FileError&) {
        return false;
    }
}

// Copies the host file to the Windows path `to`, whole or not at all.
bool CopyFile(const fs::path& from, const std::string& to) {
    std::string bytes;
    return ReadFile(from, bytes) &&
           platform::ReplaceFileAtomically(platform::HostPath(to), bytes, TarqSettingsFile::kFileMode);
}

// The current local time as "%Y%m%d%H%M%S"; empty when the clock cannot be read as local time.
std::string LocalStamp() {
    std::tm fields{};
    if (!platform::LocalFields(platform::WallClockNow().seconds, fields)) return {};
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", fields.tm_year + 1900, fields.tm_mon + 1,
                  fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    return text;
}

}  // namespace

bool TarqSettingsFile::Exists(const BaseString& path, int* permissions) {
    const std::string text = Text(path);
    if (text.empty()) return false;
    std::error_code error;
    const fs::file_status status = fs::status(platform::ResolveForReading(text), error);
    if (error || !fs::exists(status)) return false;
    if (permissions) *permissions = static_cast<int>(status.permissions() & fs::perms::mask);
    return true;
}

TarqSettingsFile::Access TarqSettingsFile::RestrictToOwner(const BaseString& path) {
    fs::path host;
    if (!ResolveFile(Text(path), host)) return Access::kMissing;
    constexpr fs::perms kOthers = fs::perms::group_all | fs::perms::others_all;
    std::error_code error;
    const fs::perms current = fs::status(host, error).permissions();
    if (error) return Access::kOpen;
    if ((current & kOthers) == fs::perms::none) return Access::kOwnerOnly;
    fs::permissions(host, kOthers, fs::perm_options::remove, error);
    return error ? Access::kOpen : Access::kNarrowed;
}

BaseString TarqSettingsFile::FindCfgOrXml(const BaseString& stem, int* permissions) {
    for (const char* extension : {".cfg", ".xml"}) {
        BaseString name(Text(stem) + extension);
        if (Exists(name, permissions)) return name;
    }
    return BaseString("");
}

int TarqSettingsFile::RemoveStaleTemporaries(const BaseString& folder, const std::string& prefix) {
    return platform::RemoveStaleTemporaries(platform::ResolveForReading(Text(folder)), prefix);
}

bool TarqSettingsFile::Save(UtilValues& tree, const BaseString& stem, const BaseString& copyPrefix, bool xml,
                            bool writeAll) {
    const std::string base = Text(stem);
    const std::string extension = xml ? ".xml" : ".cfg";
    const std::string other = xml ? ".cfg" : ".xml";
    const std::string target = base + extension;

    // Back up what stands now; a folder of that name is no settings file and stays.
    for (const std::string& each : {std::string(".xml"), std::string(".cfg")}) {
        fs::path current;
        if (ResolveFile(base + each, current) && !CopyFile(current, base + "_back" + each)) return false;
    }
    UtilValuesIO io;
    if (!io.Export(tree, BaseString(target), writeAll)) return false;

    // An older file of the other extension would stand beside the new one (a ".cfg" would
    // even be read in its place).
    fs::path superseded;
    std::error_code error;
    if (ResolveFile(base + other, superseded) && !fs::remove(superseded, error)) return false;
    CopyFile(platform::HostPath(target), Text(copyPrefix) + LocalStamp() + extension);
    return true;
}
