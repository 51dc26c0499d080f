#pragma once

#include "framework/base/BaseAccessor.h"
#include "framework/base/BaseString.h"

// The storage manager: keeps the record folder within bounds by deleting the oldest recordings,
// those older than the save period and, while free space is short, the oldest whatever their age.
// An accessor of the one RecStorageManagerWin registered at index 0 of RecStorageManagerFactory
// (made with owner 0, index 0); it fetches the singleton once on construction. Without singleton
// every operation answers -3. Every operation answers 0, or -2 when the manager's mutex was not
// taken in time (logged).
class RecStorageManager : public BaseAccessor<RecStorageManager> {
public:
    static constexpr int kNoManager = -3;
    static constexpr int kLockTimeout = -2;
    static constexpr int kRefused = -1;

    explicit RecStorageManager(int owner = 0, int typeIndex = 0)
        : BaseAccessor<RecStorageManager>(owner, typeIndex) {}

    // Runs the thread (a step every 10 s, the first one period after the start); Stop suspends it.
    virtual int Start();
    virtual int Stop();
    // The record folder (default "C:\DATA", the writer's). An empty text is refused (-1): it would
    // stand for a drive root.
    virtual int SetRecDir(const BaseString& folder);
    virtual int GetRecDir(BaseString& folder);
    // Age in days after which a day folder is deleted (default 30).
    virtual int SetSavePeriod(int days);
    virtual int GetSavePeriod(int& days);
    // Free space in GiB at or below which the oldest recordings are deleted (default 2).
    virtual int SetDeleteStartFreeSpace(int gib);
    virtual int GetDeleteStartFreeSpace(int& gib);

protected:
    explicit RecStorageManager(BaseBodyTag) : BaseAccessor<RecStorageManager>(BaseBodyTag{}) {}
};

using RecStorageManagerFactory = BaseFactory<RecStorageManager>;
