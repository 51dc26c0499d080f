/*
 * Manages services as files that systemd reads: a unit file describes the program, and a link in
 * the target's wants folder has it started at boot. CreateService checks its input, builds the
 * text, writes the unit, links it and asks systemd to reload; DeleteService undoes this.
 * QueryServiceStatus reads a separate status file and checks it against the live process. The unit
 * folder is looked up from the environment at each call, so calls meant for one service need the
 * same TARQ_UNIT_DIR.
 */
#include "platform/ServiceControl.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <system_error>

#include "platform/AtomicFile.h"
#include "platform/ChildProcess.h"
#include "platform/MachineRoot.h"
#include "platform/ServiceStatusFile.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

// Links in this folder are what multi-user.target pulls in; the name must agree with the WantedBy
// line in ServiceUnitText.
constexpr const char* kWantsFolder = "multi-user.target.wants";

// A line end inside a value would begin a new line of the unit file. The cast matters where char
// is signed: UTF-8 bytes from 0x80 up would be negative and count as below 0x20.
bool HasControlCharacter(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

// A text inside a double-quoted unit value: C escapes for "\" and the quote, "%%" for a "%" (a
// specifier otherwise).
std::string Quoted(std::string_view text) {
    // For example, a"b% becomes "a\"b%%" with the outer quotes included.
    std::string result = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') {
            result += '\\';
            result += c;
        } else if (c == '%') {
            result += "%%";
        } else {
            result += c;
        }
    }
    return result + "\"";
}

// Well-formed UTF-8: no stray continuation byte, no overlong form, no surrogate, nothing above
// U+10FFFF.
bool IsUtf8(std::string_view text) {
    struct Form {
        unsigned char first, last;  // range of the lead byte
        size_t length;
        uint32_t minimum;
    };
    // Lead bytes 80 to C1 and F5 to FF fall in no row and are refused: they are continuation
    // bytes, or could only begin overlong forms or codes above the limit.
    static constexpr Form kForms[] = {
        {0x00, 0x7F, 1, 0}, {0xC2, 0xDF, 2, 0x80}, {0xE0, 0xEF, 3, 0x800}, {0xF0, 0xF4, 4, 0x10000}};
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const Form* form = nullptr;
        for (const Form& candidate : kForms) {
            if (lead >= candidate.first && lead <= candidate.last) form = &candidate;
        }
        if (form == nullptr || i + form->length > text.size()) return false;
        // The shift leaves the payload bits of the lead byte: 0x1F for length 2, 0x0F for 3, 0x07
        // for 4. For C3 A9 that gives 3, and the loop makes it (3 << 6) | 0x29 = 0xE9.
        uint32_t code = form->length == 1 ? lead : lead & (0x7Fu >> form->length);
        for (size_t k = 1; k < form->length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        // The minimum catches overlong forms that the lead byte lets through: E0 80 80 decodes to
        // 0, below 0x800.
        if (code < form->minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += form->length;
    }
    return true;
}

// systemd refuses to run a program whose path holds a backslash or a quote, or is not UTF-8.
bool IsUsableExecutablePath(std::string_view path) {
    return path.starts_with('/') && !HasControlCharacter(path) && path.find_first_of("\\\"'") == path.npos &&
           IsUtf8(path);
}

// Expects a name that passed IsValidServiceName. Without a "/" it stays a single file name in the
// folder, and even ".." is harmless once the suffix is added.
fs::path UnitPath(std::string_view serviceName) {
    return ServiceUnitFolder() / (std::string(serviceName) + ".service");
}

fs::path WantsLinkPath(std::string_view serviceName) {
    return ServiceUnitFolder() / kWantsFolder / (std::string(serviceName) + ".service");
}

// This folder exists when systemd is the running init system, so having systemctl installed is not
// enough.
bool SystemdRunning() {
    std::error_code error;
    return fs::is_directory("/run/systemd/system", error);
}

// Asks a running systemd to read its units again; the result does not matter to the caller.
void ReloadUnits() {
    if (!SystemdRunning()) return;
    const char* path = getenv("PATH");
    std::string_view folders = path != nullptr ? path : "/usr/bin:/bin";
    while (!folders.empty()) {
        // Takes one PATH entry per round; without a colon the rest is the last entry and the view
        // becomes empty. Relative and empty entries are passed over by the is_absolute test.
        const size_t colon = folders.find(':');
        const fs::path candidate = fs::path(folders.substr(0, colon)) / "systemctl";
        folders.remove_prefix(colon == folders.npos ? folders.size() : colon + 1);
        std::error_code error;
        if (candidate.is_absolute() && fs::exists(candidate, error)) {
            ChildProcess::Run({candidate.string(), "daemon-reload"});
            return;
        }
    }
}

// True when the process exists and is not a zombie waiting to be reaped.
bool ProcessLives(int pid) {
    // Signal 0 delivers nothing and only tests for the process; EPERM means that it exists but
    // belongs to another user.
    if (kill(pid, 0) != 0 && errno != EPERM) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return true;  // no /proc: trust the signal test
    // The program name stands in parentheses and may itself hold spaces or ")", so the last one is
    // searched for. In "12 (a) b) S 1" the state is the S two places after it.
    const size_t name = stat.rfind(')');
    if (name == stat.npos || name + 2 >= stat.size()) return true;
    const char state = stat[name + 2];
    return state != 'Z' && state != 'X';
}

}  // namespace

bool IsValidServiceName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

fs::path ServiceUnitFolder() {
    const char* value = getenv("TARQ_UNIT_DIR");
    fs::path folder = (value != nullptr && *value != '\0') ? value : "/etc/systemd/system";
    std::error_code error;
    // The path must be absolute because CreateService uses it as a link target, and a relative
    // target would be resolved from the wants folder.
    fs::path absolute = fs::absolute(folder, error);
    return error ? folder : absolute.lexically_normal();
}

std::optional<std::string> ServiceUnitText(std::string_view description, std::string_view executablePath) {
    // A final backslash would join the next line of the unit to the description.
    if (HasControlCharacter(description) || description.ends_with('\\')) return std::nullopt;
    if (!IsUsableExecutablePath(executablePath)) return std::nullopt;
    std::string escapedDescription;
    // The description is written without quotes, so "%" is the only character that needs doubling.
    for (char c : description) {
        escapedDescription += c;
        if (c == '%') escapedDescription += '%';
    }
    std::string text = "[Unit]\nDescription=" + escapedDescription + "\n\n";
    // With Type=notify, systemd counts the service as started only once the program reports that
    // it is ready.
    text += "[Service]\nType=notify\nExecStart=" + Quoted(executablePath) + "\n";
    const char* root = getenv("TARQ_ROOT");
    // The service does not inherit this process's environment, so a root set here is written into
    // the unit.
    if (root != nullptr && *root != '\0') {
        const std::string rootPath = MachineRoot().string();
        if (HasControlCharacter(rootPath)) return std::nullopt;
        text += "Environment=" + Quoted("TARQ_ROOT=" + rootPath) + "\n";
    }
    text += "\n[Install]\nWantedBy=multi-user.target\n";
    return text;
}

bool CreateService(std::string_view serviceName, std::string_view description, std::string_view executablePath) {
    if (!IsValidServiceName(serviceName)) return false;
    const std::optional<std::string> text = ServiceUnitText(description, executablePath);
    if (!text) return false;
    const fs::path unit = UnitPath(serviceName);
    const fs::path link = WantsLinkPath(serviceName);
    std::error_code error;
    fs::create_directories(link.parent_path(), error);
    if (!CreateFileAtomically(unit, *text, 0644)) return false;
    // A link left behind by a unit removed by hand would block the new one.
    if (fs::is_symlink(fs::symlink_status(link, error))) fs::remove(link, error);
    // A successful call clears `error`, so the test below judges this step alone and not the ones
    // before.
    fs::create_symlink(unit, link, error);
    if (error) {
        // Without its link the service would not start at boot, so the unit just written is taken
        // back.
        fs::remove(unit, error);
        return false;
    }
    ReloadUnits();
    return true;
}

bool ServiceExists(std::string_view serviceName) {
    if (!IsValidServiceName(serviceName)) return false;
    std::error_code error;
    return fs::is_regular_file(UnitPath(serviceName), error);
}

std::optional<ServiceStatus> QueryServiceStatus(std::string_view serviceName) {
    if (!ServiceExists(serviceName)) return std::nullopt;
    // An installed service that has no status file yet is reported as stopped, not as an error.
    if (!ServiceStatusFileExists(serviceName)) {
        ServiceStatus never;
        never.serviceType = 0x10;
        never.currentState = kServiceStopped;
        return never;
    }
    std::optional<ServiceStatusRecord> record = ReadServiceStatusFile(serviceName);
    if (!record) return std::nullopt;
    // A process that died without recording its end leaves its last state in the file. Only the
    // answer is corrected to stopped, with no controls accepted; the file stays as it is.
    if (record->status.currentState != kServiceStopped && !ProcessLives(record->processId)) {
        record->status.currentState = kServiceStopped;
        record->status.controlsAccepted = 0;
    }
    return record->status;
}

bool DeleteService(std::string_view serviceName) {
    if (!IsValidServiceName(serviceName)) return false;
    std::error_code error;
    // The link goes first so that it does not outlast its unit. A missing link is no failure.
    fs::remove(WantsLinkPath(serviceName), error);
    // remove answers false without an error when there was no such file, so deleting an unknown
    // service returns false.
    if (!fs::remove(UnitPath(serviceName), error) || error) return false;
    // A later service of the same name would otherwise be given this one's last status.
    fs::remove(ServiceStatusPath(serviceName), error);
    ReloadUnits();
    return true;
}

}  // namespace platform
