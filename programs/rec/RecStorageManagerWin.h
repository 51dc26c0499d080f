#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "framework/base/BaseLock.h"
#include "framework/base/BaseLog.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/base/BaseThread.h"
#include "framework/base/BaseTime.h"
#include "programs/rec/RecStorageManager.h"
#include "programs/record/RecordTreeName.h"

// The storage manager (see RecStorageManager). Each step (every 10 s on its thread) applies two
// rules to the oldest day folder (8 digits) of the record folder and, in it, its oldest hour folder
// (2 digits):
//   age rule    when the day lies before today minus the save period;
//   space rule  when the free space is at or below the delete-start threshold, whatever its age.
// A rule deletes up to 10 files of that hour folder; an hour folder with nothing left to delete is
// removed, then a day folder without hour folders. Names order oldest first. Entries go with
// unlink, so a folder inside an hour folder is not deleted (as on Windows) and a link is removed
// itself, never followed; a day or hour "folder" that is a link is never entered. A file changed in
// the last 60 s is left for a later step (the writer may have just put it in place) and keeps its
// folder. A path whose deletion failed is logged once and never tried again in the life of the
// process; deletion goes on with the next oldest.
//
// Locks: the manager mutex for each step and interface operation; the failed paths' own mutex
// inside it.
class RecStorageManagerWin : public RecStorageManager {
public:
    static constexpr int kStepMs = 10000;
    static constexpr int kFilesPerStep = 10;
    static constexpr int kRecentSeconds = 60;

    explicit RecStorageManagerWin(int argument);
    ~RecStorageManagerWin() override;

    // One step: the age rule, then the space rule.
    bool ThreadCall(int kind) override;
    bool Exit() override;

    int Start() override;
    int Stop() override;
    int SetRecDir(const BaseString& folder) override;
    int GetRecDir(BaseString& folder) override;
    int SetSavePeriod(int days) override;
    int GetSavePeriod(int& days) override;
    int SetDeleteStartFreeSpace(int gib) override;
    int GetDeleteStartFreeSpace(int& gib) override;

private:
    // Runs the step under the manager mutex: 0, or -2 after the time-out entry.
    template <class Step>
    int UnderLock(int code, const char* origin, Step step) {
        BaseLock lock(m_mutex);
        if (!lock.Lock(code, m_log, origin, "mutex timeout ")) return kLockTimeout;
        step();
        return 0;
    }

    int DeleteOldestFolder();
    int DeleteForFreeSpace();
    // Deletes in the day's oldest hour folder, or the day folder when it has none left; the code
    // and text of the entry for a day folder that cannot be removed.
    int DeleteInDay(const std::string& day, int code, const char* text);
    // -1 when b's calendar day lies before a's, 0 for the same day, 1 when later.
    static int CompareDay(BaseTime& a, BaseTime& b);
    int DeleteFiles(const std::string& folder, int n);
    // The k-th oldest entry of the folder whose name has the form and is not a failed path.
    int EnumFolders(const std::string& folder, RecordTreeName::Form form, size_t k, std::string& name);
    bool IsFailed(const std::string& path);
    void AddFailed(const std::string& path);

    BaseLog m_log;
    BaseMutexRef m_mutex;
    std::string m_recDir = "C:\\DATA";
    int m_savePeriod = 30;
    BaseMutexRef m_failedMutex;
    std::set<std::string> m_failedPaths;
    int m_deleteStartFreeSpace = 2;
    int m_filesPerStep = kFilesPerStep;
    BaseThread m_thread{0, 0, kHandleNewValue};
};
