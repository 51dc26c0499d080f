#pragma once

#include <array>
#include <map>
#include <string>

#include "framework/base/BaseLock.h"
#include "framework/base/BaseLog.h"
#include "framework/base/BaseMemoryBlock.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/base/BaseThread.h"
#include "framework/base/BaseTime.h"
#include "framework/server/TarqServiceObject.h"
#include "platform/WriteOnlyFile.h"
#include "programs/rec/FileCreator.h"
#include "programs/rec/MemoryBlockAllay.h"

// The record-file writer (see FileCreator). Its thread idles at a one-second period and steps
// every 100 ms while a period is being written:
//   idle (0)     checks the disk; when the period [T + 5 s, T + 10 s) is due (the multi-stream
//                buffer's record-fixed date has reached its end) goes to collect;
//   collect (1)  takes the period's data of every node, in ascending node order, by reference;
//   create (3)   opens the period's file under a temporary name ("<17 digits>.tmp", which no reader
//                takes for a record file) in its hour folder and writes the header and index areas;
//   write (4)    writes the data area in pieces of at most 4194304 bytes, up to four pieces per
//                step (up to 160 MiB/s: 65 streams of 30 fps x 30 KB need 58.5 MB/s, which one
//                piece per step, 40 MiB/s, could not keep up with); after the last it syncs and
//                closes the file and renames it to "<17 digits>.ssa".
// T advances by exactly 5 s per period. A failure to create, write, sync, close or rename loses
// that period: the temporary file is removed, the recording status becomes 3 and
// "/string/service/rec/fileWriteError" is logged (at most once per notice interval while failures
// go on); the status becomes 1 (with the "recStart" notice) once a file is in place, so a run of
// failures is one run of status 3. A killed writer leaves at most a temporary file, never a record
// file whose index promises data it lacks; Start removes such temporary files. The index grows as a
// period needs, so dataNum, dataStartAddress and the entries always agree with the data.
//
// Clock changes: T after now, or a record-fixed date more than 50000 ms after T (a forward jump
// seen by the data themselves, so a record-fixed date that lags now by a long pre-record span is no
// jump), log "Detect change time", drop everything buffered and restart the periods at now.
//
// Locks: the writer mutex for every thread step and interface operation; inside it the status mutex
// and the multi-stream buffer's locks, never the reverse. GetRecStatus takes only the status mutex.
class FileCreatorWin : public FileCreator {
public:
    static constexpr int kPeriodMs = 5000;
    static constexpr int kIdlePeriodMs = 1000;
    static constexpr int kBusyPeriodMs = 100;
    static constexpr int kPieceSize = 4194304;
    static constexpr int kPiecesPerStep = 4;
    static constexpr int kIndexReserve = 1048576;
    static constexpr int kClockJumpMs = 50000;
    static constexpr int kFlushSteps = 201;

    explicit FileCreatorWin(int argument);
    // Ends the thread; a file still being written is given up (its temporary file removed).
    ~FileCreatorWin() override;

    bool ThreadCall(int kind) override;
    bool Exit() override;

    int AddStreamObject(TarqServiceObject& object) override;
    int RemoveStreamObject(TarqServiceObject& object) override;
    int SetRecDir(const BaseString& folder) override;
    int GetRecDir(BaseString& folder) override;
    int Start() override;
    int Stop() override;
    int GetState(int& state) override;
    int SetRecStopFreeSpace(int gib) override;
    int GetRecStopFreeSpace(int& gib) override;
    int GetRecStatus(int& status) override;

private:
    // CreateRecordFile and WriteRecordData answers.
    static constexpr int kFileOpen = 0;
    static constexpr int kFileFailed = 1;
    static constexpr int kNothingToWrite = 2;
    static constexpr int kFileComplete = 2;
    static constexpr int kMoreToWrite = 3;

    void Init();
    // Removes the temporary files "<17 digits>.tmp" that a killed writer left in the hour folders
    // "HH" of the day folders "YYYYMMDD" of the record folder, each logged; nothing else, and no
    // link below the record folder is followed (the record folder itself may be one). One folder
    // listing per day and hour folder.
    void RemoveTemporaryFiles();
    // Creates the record folder with its parents, unless it is empty or its drive is not there.
    void MakeRecordFolder();
    // Runs the step under the writer mutex: 0, or -2 after the time-out entry.
    template <class Step>
    int UnderLock(int code, const char* origin, Step step) {
        BaseLock lock(m_mutex);
        if (!lock.Lock(code, m_log, origin)) return kLockTimeout;
        step();
        return 0;
    }
    void SetState(int state);
    void CheckDisk();
    bool CheckTimeChange();
    // Collects the next period's frames into the index and the data, and lets the block pools
    // keep as many bytes free as the period's blocks hold, for the frames of the period after.
    void BuildIndex();
    int CreateRecordFile();
    int WriteRecordData();
    void Flush();
    // After a file put in place: status 1, with the "recStart" notice when it was not 1.
    void FileComplete();
    // After a failed file: the file and its data go; the notice; status 3.
    void FileFailed();
    void SetRecStatus(int status);
    // T = now - 5 s, moved back to the start of its five-second slot.
    void AlignClock();
    void NextPeriod() { m_clock.AddMilliSecond(kPeriodMs); }
    // Back to idle with the next period.
    void EndPeriod() {
        SetState(kIdle);
        NextPeriod();
    }
    bool NoticeDue(int status);

    BaseLog m_log;
    BaseMutexRef m_mutex;
    BaseMutexRef m_statusMutex;
    std::map<BaseString, TarqServiceObject, BaseStringOrder> m_streamObjects;
    BaseTime m_clock;
    int m_state = kIdle;
    std::string m_recDir = "C:\\DATA";
    std::string m_index;
    MemoryBlockAllay m_data;
    int m_recStopFreeSpace = 1;
    int m_recStatus = kNotRecording;
    bool m_diskFlag = false;
    std::array<char, 4096> m_zero{};
    BaseTime m_periodStart;
    BaseTime m_periodEnd;
    BaseTime m_firstDataTime;
    BaseTime m_lastDataTime;
    BaseTime m_lastNotice;
    int m_noticeInterval = 1;
    platform::WriteOnlyFile m_file;
    std::string m_tempPath;
    std::string m_filePath;
    const char* m_failure = "";
    BaseThread m_thread{0, 0, kHandleNewValue};
};
