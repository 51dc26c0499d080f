/*
 * Frees disk space by deleting the oldest recordings in small portions, one portion per rule and
 * step. ThreadCall takes the manager mutex and runs the age rule, then the space rule; both pick
 * the oldest day through EnumFolders and pass it to DeleteInDay, which hands the oldest hour to
 * DeleteFiles. Paths that could not be deleted go into a set that EnumFolders and DeleteFiles
 * consult, so a stuck entry does not hold up the next oldest. The setters change the rules'
 * settings under the same mutex, so a running step sees one consistent set.
 */
#include "programs/rec/RecStorageManagerWin.h"

#include <algorithm>
#include <vector>

#include "platform/FolderEntries.h"
#include "platform/HostPath.h"

namespace {

// Lock-site codes.
constexpr int kThreadCallCode = 15;
constexpr int kStartCode = 16;
constexpr int kStopCode = 17;
constexpr int kSetRecDirCode = 18;
constexpr int kGetRecDirCode = 19;
constexpr int kSetSavePeriodCode = 20;
constexpr int kGetSavePeriodCode = 21;
constexpr int kSetDeleteStartCode = 22;
constexpr int kGetDeleteStartCode = 23;
constexpr int kFailedAddCode = 9;
constexpr int kFailedReadCode = 12;
// Log codes of failed deletions.
constexpr int kFolderCode = 1;
constexpr int kAgeDayCode = 25;
constexpr int kSpaceDayCode = 26;
constexpr int kFileCode = 27;

// Length of the date at the front of the 17-digit time text, such as "20240229" in
// "20240229134500000".
constexpr size_t kDayDigits = 8;
// 64 bits wide so that the threshold product is too: the default of 2 GiB is 2147483648, one more
// than a 32-bit int holds.
constexpr int64_t kGiB = int64_t{1} << 30;

std::string Host(const std::string& windowsPath) { return platform::ResolveForReading(windowsPath).string(); }

}  // namespace

RecStorageManagerWin::RecStorageManagerWin(int) : RecStorageManager(BaseBodyTag{}) {
    m_log.SetName("RecStorageManagerWin");
    m_thread.SetOwner(this, "RecStorageManagerWin");
}

// Exit is called here in the body, while the members that a step uses still exist.
RecStorageManagerWin::~RecStorageManagerWin() { m_thread.Exit(); }

bool RecStorageManagerWin::Exit() { return m_thread.Exit(); }

int RecStorageManagerWin::Start() {
    return UnderLock(kStartCode, "RecStorageManagerWin::Start",
                     [&] { m_thread.Start(0, true, kStepMs, kStepMs); });
}

// A step holds the manager mutex from start to end, so the suspend request is not made halfway
// through a deletion.
int RecStorageManagerWin::Stop() {
    return UnderLock(kStopCode, "RecStorageManagerWin::Stop", [&] { m_thread.Suspend(); });
}

int RecStorageManagerWin::SetRecDir(const BaseString& folder) {
    const std::string text = folder.ToStdString();
    // Refused before the lock and without touching m_recDir, which therefore never becomes empty.
    if (text.empty()) {
        m_log.Warn(kSetRecDirCode, "RecStorageManagerWin::SetRecDir", "empty record folder refused");
        return kRefused;
    }
    return UnderLock(kSetRecDirCode, "RecStorageManagerWin::SetRecDir", [&] { m_recDir = text; });
}

int RecStorageManagerWin::GetRecDir(BaseString& folder) {
    return UnderLock(kGetRecDirCode, "RecStorageManagerWin::GetRecDir",
                     [&] { folder = BaseString(m_recDir); });
}

int RecStorageManagerWin::SetSavePeriod(int days) {
    return UnderLock(kSetSavePeriodCode, "RecStorageManagerWin::SetSavePeriod", [&] { m_savePeriod = days; });
}

int RecStorageManagerWin::GetSavePeriod(int& days) {
    return UnderLock(kGetSavePeriodCode, "RecStorageManagerWin::GetSavePeriod", [&] { days = m_savePeriod; });
}

int RecStorageManagerWin::SetDeleteStartFreeSpace(int gib) {
    return UnderLock(kSetDeleteStartCode, "RecStorageManagerWin::SetDeleteStartFreeSpace",
                     [&] { m_deleteStartFreeSpace = gib; });
}

int RecStorageManagerWin::GetDeleteStartFreeSpace(int& gib) {
    return UnderLock(kGetDeleteStartCode, "RecStorageManagerWin::GetDeleteStartFreeSpace",
                     [&] { gib = m_deleteStartFreeSpace; });
}

// The results of the two rules are dropped: false means only that the mutex timed out and the step
// was skipped. When both rules apply, one step can delete up to 20 files.
bool RecStorageManagerWin::ThreadCall(int) {
    return UnderLock(kThreadCallCode, "RecStorageManagerWin::ThreadCall", [&] {
               DeleteOldestFolder();
               DeleteForFreeSpace();
           }) == 0;
}

bool RecStorageManagerWin::IsFailed(const std::string& path) {
    BaseLock lock(m_failedMutex);
    // A list that cannot be read counts the path as failed: nothing is tried then.
    if (!lock.Lock(kFailedReadCode, m_log, "RecStorageManagerWin::IsFailed", "mutex timeout ")) return true;
    return m_failedPaths.count(path) != 0;
}

// If the lock times out the path is not recorded, and a later step may try it again.
void RecStorageManagerWin::AddFailed(const std::string& path) {
    BaseLock lock(m_failedMutex);
    if (lock.Lock(kFailedAddCode, m_log, "RecStorageManagerWin::AddFailed", "mutex timeout "))
        m_failedPaths.insert(path);
}

// Answers -4 both for a folder that cannot be listed and for fewer than k + 1 matches, leaving
// name unchanged. The folder must end with its separator, because folder + entry has to equal the
// text that AddFailed stored.
int RecStorageManagerWin::EnumFolders(const std::string& folder, RecordTreeName::Form form, size_t k, std::string& name) {
    // The record folder itself may be a link (to another disk, say); nothing below it is followed.
    const bool recordFolder = folder == RecordTreeName::Join(m_recDir, "");
    const auto entries =
        recordFolder ? platform::ListFolderFollowingLink(Host(folder)) : platform::ListFolder(Host(folder));
    if (!entries) return -4;
    std::vector<std::string> names;
    for (const std::string& entry : *entries)
        if (form(entry) && !IsFailed(folder + entry)) names.push_back(entry);
    if (k >= names.size()) return -4;
    // The names are digits of one fixed width, so text order is time order: "20231231" comes
    // before "20240101".
    std::sort(names.begin(), names.end());
    name = names[k];
    return 0;
}

int RecStorageManagerWin::CompareDay(BaseTime& a, BaseTime& b) {
    const std::string dayA = a.GetString(1).ToStdString().substr(0, kDayDigits);
    const std::string dayB = b.GetString(1).ToStdString().substr(0, kDayDigits);
    return dayB < dayA ? -1 : dayB == dayA ? 0 : 1;
}

// The folder itself is removed only by a call that deletes no file. With 25 old files and n = 10,
// three calls delete 10, 10 and 5, and the fourth removes the folder. A folder that cannot be
// listed is treated as empty and goes straight to the removal attempt.
int RecStorageManagerWin::DeleteFiles(const std::string& folder, int n) {
    auto entries = platform::ListFolder(Host(folder));
    std::vector<std::string> names = entries ? *entries : std::vector<std::string>{};
    std::sort(names.begin(), names.end());
    const int64_t recent = BaseTime().GetTime() - kRecentSeconds;
    int deleted = 0;
    bool keptRecent = false;
    for (const std::string& name : names) {
        if (deleted >= n) break;
        const std::string path = RecordTreeName::Join(folder, name);
        if (IsFailed(path)) continue;
        const auto changed = platform::EntryModifiedTime(Host(path));
        // A file whose time cannot be read is still tried; one changed exactly 60 s ago is kept.
        if (changed && *changed >= recent) {
            keptRecent = true;
            continue;
        }
        if (platform::RemoveFileEntry(Host(path))) {
            ++deleted;
            continue;
        }
        AddFailed(path);
        m_log.Warn(kFileCode, "Can't delete file: ", path.c_str());
    }
    // A recent file must end the call here: removing the non-empty folder would fail and put the
    // whole hour on the failed list.
    if (deleted > 0 || keptRecent) return 0;
    if (platform::RemoveEmptyFolder(Host(folder))) return 0;
    // Reached, for example, when only failed files remain; listing the folder lets EnumFolders
    // move on to the next hour.
    AddFailed(folder);
    m_log.Warn(kFolderCode, "RecStorageManagerWin::DeleteFiles can't delete", folder.c_str());
    return -1;
}

int RecStorageManagerWin::DeleteInDay(const std::string& day, int code, const char* text) {
    const std::string dayPath = RecordTreeName::Join(m_recDir, day);
    std::string hour;
    if (EnumFolders(RecordTreeName::Join(dayPath, ""), RecordTreeName::IsHourFolder, 0, hour) == 0)
        return DeleteFiles(RecordTreeName::Join(dayPath, hour), m_filesPerStep);
    // Also reached when the remaining hour folders are all on the failed list. The removal then
    // fails, the day is listed too, and the next step turns to the following day.
    if (platform::RemoveEmptyFolder(Host(dayPath))) return 0;
    AddFailed(dayPath);
    m_log.Warn(code, text, dayPath.c_str());
    return -1;
}

int RecStorageManagerWin::DeleteOldestFolder() {
    std::string day;
    if (EnumFolders(RecordTreeName::Join(m_recDir, ""), RecordTreeName::IsDayFolder, 0, day) != 0) return 0;
    BaseTime cutoff;
    // With a period of 30 on 20240331 the cutoff is 20240301: day 20240229 is deleted, 20240301 is
    // kept.
    cutoff.AddDay(-m_savePeriod);
    BaseTime date;
    // Nine zeros fill the day up to midnight in the 17-digit form.
    if (date.SetString((day + "000000000").c_str(), 1) != 0) return 0;
    if (CompareDay(cutoff, date) == -1) return DeleteInDay(day, kAgeDayCode, "Can't delete folder :");
    return 0;
}

int RecStorageManagerWin::DeleteForFreeSpace() {
    const auto free = platform::FreeBytesAvailable(Host(m_recDir));
    // Without a known free space nothing is deleted.
    if (!free) return -1;
    // The free space is measured anew at each step, so deletion ends once it has risen above the
    // threshold.
    if (static_cast<int64_t>(*free) > m_deleteStartFreeSpace * kGiB) return 0;
    std::string day;
    if (EnumFolders(RecordTreeName::Join(m_recDir, ""), RecordTreeName::IsDayFolder, 0, day) != 0) return 0;
    return DeleteInDay(day, kSpaceDayCode, "Can't delete folder");
}
