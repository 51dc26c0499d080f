/*
 * Keeps one date's log as text in memory, which Prepare loads or begins, AddRow extends and Save
 * writes out whole. The path doubles as a switch: while it is empty, Save reports success and
 * writes nothing.
 */
#include "programs/play/PlayRecordingStatusLog.h"

#include <cstddef>

#include "platform/AtomicFile.h"
#include "platform/File.h"
#include "platform/HostPath.h"
#include "platform/ReadOnlyFile.h"

namespace {

constexpr unsigned kFileMode = 0644;
// Far above a day's rows (24 per camera) of any camera list.
constexpr size_t kMaxFileBytes = size_t{256} << 20;

}  // namespace

bool PlayRecordingStatusLog::Prepare(const std::string& path, const std::string& date) {
    // Cleared first and set again only once the text is complete, so a failed or partial read can
    // replace neither this date's file nor the one before.
    m_path.clear();
    m_text.clear();
    if (!platform::ReadOnlyFile::Exists(path)) {
        m_text = "*date\t" + date + "\r\n$cameraList\ttime\tnode\tname\tframe\r\n";
        m_path = path;
        return true;
    }
    try {
        if (!platform::File(path, platform::File::Mode::kRead).ReadAll(m_text, kMaxFileBytes)) return false;
    } catch (const platform::FileError&) {
        m_text.clear();
        return false;
    }
    m_path = path;
    return true;
}

void PlayRecordingStatusLog::AddRow(int hour, const std::string& node, const std::string& name, int count) {
    m_text += ":\t" + std::to_string(hour) + "\t\"" + node + "\"\t\"" + name + "\"\t" + std::to_string(count) + "\r\n";
}

bool PlayRecordingStatusLog::Save() const {
    return m_path.empty() || platform::ReplaceFileAtomically(platform::HostPath(m_path), m_text, kFileMode);
}
