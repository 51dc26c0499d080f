/*
 * Turns a service status record into "NAME=value" lines and back. The writer puts a readable state
 * word first, then the numeric fields, then the process id. The parser takes the state from its
 * number and skips the word, so the word can be changed without affecting what is read back. It
 * collects a bit for each required name and gives out a record only when the full set was seen and
 * no value was refused.
 */
#include "platform/ServiceStatus.h"

#include <charconv>

namespace platform {
namespace {

// Accepts the text only when the number uses it up completely. from_chars skips no blanks and
// takes no plus sign, refuses a minus for unsigned types and reports values out of range, so "5 ",
// "-1" for a uint32_t and "4294967296" fail.
template <class Number>
bool ParseNumber(std::string_view text, Number& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && last == end;
}

}  // namespace

std::string_view ServiceStateWord(uint32_t state) {
    switch (state) {
        case kServiceStopped:
            return "stopped";
        case kServiceStartPending:
            return "start-pending";
        case kServiceStopPending:
            return "stop-pending";
        case kServiceRunning:
            return "running";
        case kServiceContinuePending:
            return "continue-pending";
        case kServicePausePending:
            return "pause-pending";
        case kServicePaused:
            return "paused";
        default:
            return "unknown";
    }
}

std::string ServiceStatusFields(const ServiceStatus& status) {
    std::string text;
    text += "TARQ_STATE=" + std::to_string(status.currentState) + "\n";
    text += "TARQ_WIN32_EXIT_CODE=" + std::to_string(status.win32ExitCode) + "\n";
    text += "TARQ_SERVICE_EXIT_CODE=" + std::to_string(status.serviceSpecificExitCode) + "\n";
    text += "TARQ_CHECK_POINT=" + std::to_string(status.checkPoint) + "\n";
    text += "TARQ_WAIT_HINT=" + std::to_string(status.waitHint) + "\n";
    text += "TARQ_TYPE=" + std::to_string(status.serviceType) + "\n";
    text += "TARQ_CONTROLS=" + std::to_string(status.controlsAccepted) + "\n";
    return text;
}

std::string ServiceStatusFileText(const ServiceStatusRecord& record) {
    std::string text = "STATUS=";
    text += ServiceStateWord(record.status.currentState);
    text += "\n";
    text += ServiceStatusFields(record.status);
    text += "PID=" + std::to_string(record.processId) + "\n";
    return text;
}

std::optional<ServiceStatusRecord> ParseServiceStatusFile(std::string_view text) {
    ServiceStatusRecord record;
    ServiceStatus& status = record.status;
    // One bit per required field, numbered 0 to 7 in the branches below.
    unsigned seen = 0;
    // Marks field `bit` as seen; true so that it chains with the parse.
    const auto mark = [&seen](unsigned bit) {
        seen |= 1u << bit;
        return true;
    };
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line without a newline consumes the rest. Without this case npos + 1 would wrap
        // to 0, nothing would be removed and the loop would not end.
        text.remove_prefix(end == text.npos ? text.size() : end + 1);
        const size_t equals = line.find('=');
        if (equals == line.npos) continue;
        const std::string_view name = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        bool ok = true;
        if (name == "TARQ_STATE") {
            // A repeated name sets the same bit again and the later value replaces the earlier
            // one, but a malformed value ends the parse even if a good line follows.
            ok = mark(0) && ParseNumber(value, status.currentState);
        } else if (name == "TARQ_WIN32_EXIT_CODE") {
            ok = mark(1) && ParseNumber(value, status.win32ExitCode);
        } else if (name == "TARQ_SERVICE_EXIT_CODE") {
            ok = mark(2) && ParseNumber(value, status.serviceSpecificExitCode);
        } else if (name == "TARQ_CHECK_POINT") {
            ok = mark(3) && ParseNumber(value, status.checkPoint);
        } else if (name == "TARQ_WAIT_HINT") {
            ok = mark(4) && ParseNumber(value, status.waitHint);
        } else if (name == "TARQ_TYPE") {
            ok = mark(5) && ParseNumber(value, status.serviceType);
        } else if (name == "TARQ_CONTROLS") {
            ok = mark(6) && ParseNumber(value, status.controlsAccepted);
        } else if (name == "PID") {
            // The field is a signed int, so zero and negative ids parse as numbers and need this
            // extra test.
            ok = mark(7) && ParseNumber(value, record.processId) && record.processId > 0;
        }
        if (!ok) return std::nullopt;
    }
    // Eight fields give 0xFF; a text that lacks only PID stops at 0x7F.
    if (seen != 0xFFu) return std::nullopt;
    return record;
}

}  // namespace platform
