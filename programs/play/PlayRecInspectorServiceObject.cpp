/*
 * Counts the index entries of record files per camera and turns the counts into hourly rows of a
 * status log. Start reads the settings and the camera list, lets Inspect name the first file and
 * then starts the thread. A step that is due reads the file named by the pass before, and Inspect
 * then names the next one and closes the hour when it has changed. The camera counts, file names
 * and log text are shared between these calls; the private methods take no lock and rely on the
 * one their caller holds.
 */
#include "programs/play/PlayRecInspectorServiceObject.h"

#include <cstddef>
#include <cstdlib>
#include <map>
#include <new>

#include "framework/base/BaseLock.h"
#include "framework/base/UtilSystemInfo.h"
#include "framework/client/ComPexaCameraProperty.h"
#include "framework/server/TarqServiceObjectManager.h"
#include "platform/AtomicFile.h"
#include "platform/HostPath.h"
#include "platform/ReadOnlyFile.h"
#include "programs/record/RecordFileReader.h"
#include "programs/record/RecordPeriod.h"

namespace {

constexpr const char* kLogName = "RecInspectorServiceObject";
constexpr const char* kThreadName = "PlayRecInspectorServiceObject";
constexpr const char* kStatusLogPrefix = "RecordingStatus-";

constexpr int kStepMs = 1000;
// How long before the last 5-second mark the period of the file to read began.
constexpr int kFileDelaySeconds = 30;
// A file name begins with YYYYMMDDHH, so its first 8 characters give the date and its first 10 the
// hour of that date.
constexpr size_t kDateLength = 8;
constexpr size_t kHourLength = 10;

constexpr int kLockCode = 0;
constexpr int kThreadCode = 5;
constexpr int kRecvCode = 6;
constexpr int kStartCode = 7;
constexpr int kReadCode = 9;

// A text shorter than length matches nothing, so the empty name before the first Inspect counts as
// a change of both hour and date.
bool SameStart(const std::string& a, const std::string& b, size_t length) {
    return a.size() >= length && b.size() >= length && a.compare(0, length, b, 0, length) == 0;
}

}  // namespace

// A clone is made with id 0: its m_id stays 0, its thread gets no owner, and Start refuses it.
PlayRecInspectorServiceObject::PlayRecInspectorServiceObject(int id)
    : TarqServiceObjectImp(kLogName, id, kLogError, "::") {
    if (id > 0) {
        m_id = id;
        m_thread.SetOwner(this, kThreadName);
    }
}

// The thread has to end here, while the members its step uses still exist; the base destructor
// runs after they are gone.
PlayRecInspectorServiceObject::~PlayRecInspectorServiceObject() { EndThread(); }

TarqServiceObject* PlayRecInspectorServiceObject::NewInstance(int id) {
    return new (std::nothrow) PlayRecInspectorServiceObject(id);
}

TarqServiceObject* PlayRecInspectorServiceObject::CloneInstance() {
    return new (std::nothrow) PlayRecInspectorServiceObject(0);
}

int PlayRecInspectorServiceObject::Recv(TarqMessage&, int) {
    BaseLock lock(m_mutex);
    return lock.Lock(kRecvCode, m_log, "Recv", "mutex lock timeout") ? 1 : 0;
}

bool PlayRecInspectorServiceObject::Start() {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kStartCode, m_log, "Start", "mutex lock timeout")) return false;
    UtilValues active(0, 0, kHandleNull);
    active.Assign(TarqServiceObjectManager().GetActiveConfig());
    if (!active.IsValid()) {
        m_log.Fatal(kLockCode, "Start", "GetActivePropertyInstance error");
        return false;
    }
    if (m_id <= 0) {
        m_log.Error(kLockCode, "Start", "property id error");
        return false;
    }
    // Without the lock or the value, m_dataDir keeps what it had and the start goes on.
    if (active.Lock(kLockCode)) {
        bool found = true;
        const char* folder = active.GetStringPtr("/dataDir", &found);
        if (found && folder) m_dataDir = BaseString(folder);
        active.Unlock(kLockCode);
    }
    const std::string logFolder = UtilSystemInfo().GetDataPath().ToStdString() + "log\\";
    m_statusLogBase = logFolder + kStatusLogPrefix;
    // What a killed process left between writing a log and putting it in place.
    platform::RemoveStaleTemporaries(platform::ResolveForReading(logFolder), kStatusLogPrefix);
    ReadCameraList();
    // Needs m_dataDir for the file path and m_statusLogBase for the log that this first pass
    // prepares, so both are set above. It must also come before the thread starts, whose first due
    // step reads the file named here.
    Inspect();
    m_thread.Start(0, true, kStepMs, kStepMs);
    m_log.Debug(kStartCode, "m_thread Start", "", kStepMs);
    return true;
}

void PlayRecInspectorServiceObject::ReadCameraList() {
    m_cameras.clear();
    ComPexaCameraProperty property;
    TarqClientSessionProperty& tree = property.Tree();
    for (int id = property.FirstCamera(); id > 0; id = tree.GetNextChildId(id)) {
        bool found = true;
        const char* name = tree.GetStringPtr(tree.GetId(id, "name"), &found);
        const char* node = tree.GetStringPtr(tree.GetId(id, "live/video/targetNode"), &found);
        if (found && name && node) m_cameras.push_back(Camera{name, node, 0});
    }
}

bool PlayRecInspectorServiceObject::ThreadCall(int) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kLockCode)) {
        m_log.Error(kThreadCode, "ThreadCall", "lock error");
        return false;
    }
    if (BaseTime().IsLess(m_nextInspect)) return false;
    ReadRecordFile();
    Inspect();
    return true;
}

// At 12:00:31 the last mark is 12:00:30, so the file of 12:00:00 is named and the next pass is due
// at about 12:00:35, when that file is read. The file before was that of 11:59:55, so this pass
// also writes the rows of hour 11.
void PlayRecInspectorServiceObject::Inspect() {
    const std::string previous = m_fileName;
    const RecordPeriod mark = RecordPeriod::Of(BaseTime());
    m_nextInspect = mark.End();
    BaseTime start = mark.Start();
    start.AddSecond(-kFileDelaySeconds);
    const RecordPeriod file = RecordPeriod::Of(start);
    m_fileName = file.FileName().ToStdString();
    m_filePath = file.FilePath(m_dataDir);
    if (SameStart(previous, m_fileName, kHourLength)) return;
    // Must come before CreateStatusLog, which drops the old text: when the name goes from
    // 2024010123 to 2024010200, the rows of hour 23 still belong to the log of 20240101.
    if (previous.size() >= kHourLength) WriteStatusLog(std::atoi(previous.substr(kDateLength, 2).c_str()));
    for (Camera& camera : m_cameras) camera.count = 0;
    if (!SameStart(previous, m_fileName, kDateLength)) CreateStatusLog();
}

void PlayRecInspectorServiceObject::ReadRecordFile() {
    const std::string path = m_filePath.ToStdString();
    // A period without a file adds nothing and is a debug entry, whereas a file that exists but
    // cannot be opened is an error.
    if (!platform::ReadOnlyFile::Exists(path)) {
        m_log.Debug(kReadCode, "not found", path.c_str());
        return;
    }
    RecordFileReader reader;
    const RecordFault fault = reader.ReadFile(m_filePath);
    if (fault == RecordFault::kCannotOpen) {
        m_log.Error(kLockCode, "CreateFile error", path.c_str());
        return;
    }
    // A refused file has no entries; a refused entry is left out, the sound ones count.
    if (fault != RecordFault::kNone) m_log.Error(kLockCode, RecordFaultText(fault), path.c_str());
    // Entries are counted per node first, so two cameras with the same node each get the full
    // number.
    std::map<std::string, int> perNode;
    for (const RecordIndexEntry& entry : reader.Entries()) ++perNode[entry.node.ToStdString()];
    for (Camera& camera : m_cameras) {
        // A camera without a node stays at 0 but still gets its hourly row.
        const auto found = camera.node.empty() ? perNode.end() : perNode.find(camera.node);
        if (found != perNode.end()) camera.count += found->second;
    }
}

void PlayRecInspectorServiceObject::CreateStatusLog() {
    // Inspect has already set m_fileName to the new file, so this is the new date.
    const std::string date = m_fileName.substr(0, kDateLength);
    const std::string path = m_statusLogBase + date + ".log";
    if (!m_statusLog.Prepare(path, date)) m_log.Error(kLockCode, "status log read error", path.c_str());
}

void PlayRecInspectorServiceObject::WriteStatusLog(int hour) {
    for (const Camera& camera : m_cameras) m_statusLog.AddRow(hour, camera.node, camera.name, camera.count);
    // After a failed write the rows stay in memory and go out with the next hour's Save, unless a
    // new date's Prepare clears them first.
    if (!m_statusLog.Save()) m_log.Error(kLockCode, "status log write error", m_statusLog.Path().c_str());
}
