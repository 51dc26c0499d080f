/*
 * Writes the buffered stream data to disk, one file per period, as a state machine that the thread
 * steps through ThreadCall. kIdle checks the disk and waits for a period to be complete, kCollect
 * gathers its index and blocks, kCreateFile writes header and index under a temporary name, and
 * kWriteData appends the data and renames the file. ThreadCall holds m_mutex while its steps take
 * m_statusMutex, so code that holds m_statusMutex must not ask for m_mutex. The second mutex lets
 * the status be read during a long write.
 */
#include "programs/rec/FileCreatorWin.h"

#include <algorithm>
#include <vector>

#include "framework/base/BaseLock.h"
#include "framework/base/BaseMemoryBlockFactory.h"
#include "platform/FolderEntries.h"
#include "platform/HostPath.h"
#include "programs/rec/MultiStreamBuffer.h"
#include "programs/rec/RecTuning.h"
#include "programs/record/RecordHeader.h"
#include "programs/record/RecordIndexEntry.h"
#include "programs/record/RecordPeriod.h"
#include "programs/record/RecordTreeName.h"

namespace {

// Lock-site codes.
constexpr int kThreadCallCode = 15;
constexpr int kAddCode = 17;
constexpr int kRemoveCode = 18;
constexpr int kStartCode = 21;
constexpr int kStopCode = 22;
constexpr int kGetRecDirCode = 23;
constexpr int kSetRecDirCode = 24;
constexpr int kGetStateCode = 25;
constexpr int kGetStopSpaceCode = 26;
// Shares 26 with kGetStopSpaceCode, as kTimeChangeCode shares 21 with kStartCode; the text logged
// beside the code tells them apart.
constexpr int kStatusCode = 26;
constexpr int kSetStopSpaceCode = 27;
constexpr int kDiskCode = 28;
constexpr int kCreateStatusCode = 0;
constexpr int kBufferLockCode = 30;
constexpr int kTimeChangeCode = 21;
constexpr int kPointType = 4;
constexpr int64_t kGiB = int64_t{1} << 30;

BaseString NodeOf(TarqServiceObject& object) { return object.GetValue("targetNodeName").GetString(); }

}  // namespace

FileCreatorWin::FileCreatorWin(int) : FileCreator(BaseBodyTag{}) { Init(); }

FileCreatorWin::~FileCreatorWin() {
    // The thread ends first because its steps use the file. A file still open after that is
    // incomplete, so it is removed and never gets its final name.
    m_thread.Exit();
    if (m_file.IsOpen()) {
        m_file.Close();
        platform::RemoveFileEntry(m_tempPath);
    }
}

void FileCreatorWin::Init() {
    m_log.SetName("FileCreatorWin");
    m_thread.SetOwner(this, "FileCreatorWin");
    // Minutes between repeated notices of the same fault. Read once here, so a changed tuning
    // value takes effect with the next writer object.
    m_noticeInterval = RecTuning::kDiskErrorNotifyInterval.Read();
    m_index.reserve(kIndexReserve);
}

bool FileCreatorWin::Exit() { return m_thread.Exit(); }

int FileCreatorWin::AddStreamObject(TarqServiceObject& object) {
    // The name is read before the lock is taken, which keeps the call into the object out of the
    // locked section.
    const BaseString node = NodeOf(object);
    return UnderLock(kAddCode, "FileCreatorWin::AddStreamObject",
                     [&] { m_streamObjects.try_emplace(node, object, kHandleReference); });
}

int FileCreatorWin::RemoveStreamObject(TarqServiceObject& object) {
    const BaseString node = NodeOf(object);
    return UnderLock(kRemoveCode, "FileCreatorWin::RemoveStreamObject", [&] { m_streamObjects.erase(node); });
}

int FileCreatorWin::SetRecDir(const BaseString& folder) {
    return UnderLock(kSetRecDirCode, "FileCreatorWin::SetRecDir", [&] {
        m_recDir = folder.ToStdString();
        MakeRecordFolder();
    });
}

void FileCreatorWin::MakeRecordFolder() {
    // A drive that is not there stays missing: the disk check then reports it.
    if (!m_recDir.empty() && platform::DriveExists(m_recDir))
        platform::CreateFolderPath(RecordTreeName::Join(m_recDir, ""));
}

int FileCreatorWin::GetRecDir(BaseString& folder) {
    return UnderLock(kGetRecDirCode, "FileCreatorWin::GetRecDir", [&] { folder = BaseString(m_recDir); });
}

void FileCreatorWin::AlignClock() {
    // BuildIndex writes the period after m_clock, so the clock is set one period back to begin
    // with the period now running. Started at 12:00:07, the clock becomes 12:00:00 and the first
    // file covers 12:00:05 to 12:00:10.
    BaseTime start(-kPeriodMs);
    m_clock = RecordPeriod::Of(start).Start();
}

void FileCreatorWin::RemoveTemporaryFiles() {
    if (m_recDir.empty()) return;
    const std::string root = platform::ResolveForReading(m_recDir).string();
    // The record folder itself may be a link; below it ListFolder takes no link for a folder, so
    // the walk never leaves the record tree.
    const auto namesIn = [&root](const std::string& folder, RecordTreeName::Form form) {
        // A folder that cannot be listed counts as empty, so the sweep passes over it and goes on
        // with the others.
        std::vector<std::string> names =
            (folder == root ? platform::ListFolderFollowingLink(folder) : platform::ListFolder(folder))
                .value_or(std::vector<std::string>{});
        // Names of another form are dropped at each level, so finished record files and foreign
        // folders are left alone.
        names.erase(std::remove_if(names.begin(), names.end(), [&](const std::string& name) { return !form(name); }),
                    names.end());
        return names;
    };
    for (const std::string& day : namesIn(root, RecordTreeName::IsDayFolder))
        for (const std::string& hour : namesIn(root + "/" + day, RecordTreeName::IsHourFolder)) {
            const std::string folder = root + "/" + day + "/" + hour;
            for (const std::string& name : namesIn(folder, RecordTreeName::IsTemporaryFile))
                if (platform::RemoveFileEntry(folder + "/" + name))
                    m_log.Info(kStartCode, "Removed temporary file: ", (folder + "/" + name).c_str());
        }
}

int FileCreatorWin::Start() {
    return UnderLock(kStartCode, "FileCreatorWin::Start", [&] {
        // The default folder is made here, where no SetRecDir came.
        MakeRecordFolder();
        // Done before the thread is started, because a file being written carries a temporary name
        // too.
        RemoveTemporaryFiles();
        AlignClock();
        MultiStreamBuffer buffer;
        // Cleared before collecting is switched on, so that nothing from an earlier run gets into
        // the first file.
        buffer.Clear();
        buffer.SetCollecting(true);
        m_state = kIdle;
        m_thread.Start(0, true, kIdlePeriodMs, kIdlePeriodMs);
    });
}

int FileCreatorWin::Stop() {
    return UnderLock(kStopCode, "FileCreatorWin::Stop", [&] {
        // Flush chooses its work by m_state, so it must run before the state goes back to kIdle.
        Flush();
        m_state = kIdle;
        m_thread.Suspend();
        MultiStreamBuffer().SetCollecting(false);
    });
}

int FileCreatorWin::GetState(int& state) {
    return UnderLock(kGetStateCode, "FileCreatorWin::GetState", [&] { state = m_state; });
}

int FileCreatorWin::SetRecStopFreeSpace(int gib) {
    return UnderLock(kSetStopSpaceCode, "FileCreatorWin::SetRecStopFreeSpace",
                     [&] { m_recStopFreeSpace = gib; });
}

int FileCreatorWin::GetRecStopFreeSpace(int& gib) {
    return UnderLock(kGetStopSpaceCode, "FileCreatorWin::GetRecStopFreeSpace",
                     [&] { gib = m_recStopFreeSpace; });
}

int FileCreatorWin::GetRecStatus(int& status) {
    BaseLock lock(m_statusMutex);
    if (!lock.Lock(kStatusCode, m_log, "FileCreatorWin::GetRecStatus")) return kLockTimeout;
    status = m_recStatus;
    return 0;
}

void FileCreatorWin::SetRecStatus(int status) {
    BaseLock lock(m_statusMutex);
    if (lock.Lock(kStatusCode, m_log, "FileCreatorWin::SetRecStatus")) m_recStatus = status;
}

// A new status is reported at once, an unchanged one again only after the notice interval. It
// compares with the stored status, so it must be asked before SetRecStatus.
bool FileCreatorWin::NoticeDue(int status) {
    BaseTime due = m_lastNotice;
    due.AddMinute(m_noticeInterval);
    BaseTime now;
    return m_recStatus != status || now.IsGreaterEqual(due);
}

bool FileCreatorWin::ThreadCall(int) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kThreadCallCode, m_log, "FileCreatorWin::ThreadCall")) return false;
    switch (m_state) {
        case kIdle:
            // Checked before a period can begin, so that CreateRecordFile finds a fresh
            // m_diskFlag.
            CheckDisk();
            if (CheckTimeChange()) SetState(kCollect);
            break;
        case kCollect:
            BuildIndex();
            SetState(kCreateFile);
            break;
        case kCreateFile: {
            const int answer = CreateRecordFile();
            if (answer == kFileOpen) {
                SetState(kWriteData);
                break;
            }
            // kNothingToWrite gets here as well: a period without data or without a usable disk is
            // ended, not tried again.
            if (answer == kFileFailed) FileFailed();
            EndPeriod();
            break;
        }
        case kWriteData: {
            int answer = kMoreToWrite;
            // A call writes at most kPiecesPerStep pieces and then returns, which frees the mutex
            // for waiting callers; the state stays kWriteData and the next call goes on.
            for (int piece = 0; piece < kPiecesPerStep && answer == kMoreToWrite; ++piece)
                answer = WriteRecordData();
            if (answer == kMoreToWrite) break;
            if (answer == kFileFailed)
                FileFailed();
            else
                FileComplete();
            EndPeriod();
            break;
        }
        default:
            break;
    }
    return true;
}

void FileCreatorWin::SetState(int state) {
    // Without this return an unchanged state would restart the thread's timer.
    if (state == m_state) return;
    m_thread.Suspend();
    const int period = state == kIdle ? kIdlePeriodMs : kBusyPeriodMs;
    m_thread.Start(0, true, period, period);
    m_state = state;
}

void FileCreatorWin::CheckDisk() {
    BaseTime now;
    BaseTime due = m_lastNotice;
    due.AddMinute(m_noticeInterval);
    const bool noticeTime = now.IsGreaterEqual(due);
    BaseLock lock(m_statusMutex);
    // When the lock is not had, m_diskFlag keeps the result of the last check.
    if (!lock.Lock(kDiskCode, m_log, "FileCreatorWin::CheckDisk", "mutexDS timeout")) return;
    const auto fault = [&](const char* text) {
        if (m_recStatus != kNotRecording || noticeTime) {
            m_log.Info(kDiskCode, "/string/service/rec/recStopByDiskFalt", text, 0, "", kPointType);
            m_lastNotice = now;
        }
        m_recStatus = kNotRecording;
        m_diskFlag = false;
    };
    if (m_recDir.empty()) return fault("saveDestination not indicated");
    const auto free = platform::FreeBytesAvailable(platform::ResolveForReading(m_recDir).string());
    if (!free) return fault("rec-mute-off");
    // Strictly more is needed: with a threshold of 10, exactly 10737418240 free bytes stop the
    // recording.
    if (static_cast<int64_t>(*free) > m_recStopFreeSpace * kGiB) {
        // The status is not touched here; it turns to kWritingFiles when a file has been
        // completed.
        m_diskFlag = true;
        return;
    }
    if (m_recStatus != kStoppedForFreeSpace || noticeTime) {
        if (RecTuning::kMulticastViewer.Read() != 1)
            m_log.Info(kDiskCode, "/string/service/rec/recStopByDiskFreeSpace", "rec-mute-on", 0, "",
                       kPointType);
        // Also moved when the viewer setting kept the entry from being logged.
        m_lastNotice = now;
    }
    m_recStatus = kStoppedForFreeSpace;
    m_diskFlag = false;
}

bool FileCreatorWin::CheckTimeChange() {
    BaseTime now;
    MultiStreamBuffer buffer;
    BaseTime fixed;
    const bool haveFixed = buffer.GetRecordFixedDate(fixed) == 0;
    // Two signs of a changed clock: m_clock lies ahead of now, or the buffer's fixed date has run
    // more than kClockJumpMs past it. The buffered data are dropped and the clock is aligned anew.
    if (m_clock.IsGreater(now) || (haveFixed && fixed.DiffMilliSecond(m_clock) > kClockJumpMs)) {
        m_log.Info(kTimeChangeCode, "FileCreatorWin::CheckTimeChange", "Detect change time");
        AlignClock();
        buffer.Clear();
        return false;
    }
    BaseTime end = m_clock;
    // The period to write ends two periods after m_clock. With the clock at 12:00:00 that is the
    // one from 12:00:05 to 12:00:10, and it waits until the fixed date reaches 12:00:10.
    end.AddMilliSecond(2 * kPeriodMs);
    return haveFixed && end.IsLessEqual(fixed);
}

void FileCreatorWin::BuildIndex() {
    m_index.clear();
    m_data.Clear();
    m_periodStart = m_clock;
    m_periodStart.AddMilliSecond(kPeriodMs);
    m_periodEnd = m_periodStart;
    m_periodEnd.AddMilliSecond(kPeriodMs);
    // Each bound starts at the opposite end of the period, so that the first block's time can
    // replace both.
    m_firstDataTime = m_periodEnd;
    m_lastDataTime = m_periodStart;
    MultiStreamBuffer buffer;
    // Held over all objects, so that the whole period is gathered under one hold of the buffer.
    buffer.Lock(kBufferLockCode);
    BaseTime time;
    BaseMemoryBlock block;
    int64_t blockBytes = 0;
    for (auto& [name, object] : m_streamObjects) {
        while (buffer.Collect(name, m_periodStart, m_periodEnd, time, block) == 0) {
            if (time.IsLess(m_firstDataTime)) m_firstDataTime = time;
            if (m_lastDataTime.IsLess(time)) m_lastDataTime = time;
            // The last value is the block's offset in the data area, so the entry must be made
            // before the block is added. A first block of 1000 bytes has offset 0 and the second
            // 1000.
            const RecordIndexEntry entry{name, time.GetString(1), block.GetSize(), m_data.GetTotalSize()};
            m_index += entry.Text().ToStdString();
            // Capacity is counted, not size, since the sum tells the block factory how much memory
            // to keep.
            blockBytes += std::max(block.GetCapacity(), 0);
            m_data.Add(block);
        }
    }
    buffer.Unlock(kBufferLockCode);
    // The period's blocks go back to their pools once written, and the next period's frames take
    // as many again: kept free, they are reused instead of unmapped and made again.
    if (auto* table = dynamic_cast<BaseMemoryBlockFactory*>(BaseFactory<BaseMemoryBlock>::Instance()))
        table->KeepFreeForReuse(blockBytes);
}

int FileCreatorWin::CreateRecordFile() {
    if (m_index.empty()) return kNothingToWrite;
    {
        BaseLock lock(m_statusMutex);
        // If the lock is not had, the flag is not consulted and the file is attempted.
        if (lock.Lock(kCreateStatusCode) && !m_diskFlag) {
            m_data.Clear();
            return kNothingToWrite;
        }
    }
    // Set ahead of the steps it describes, so that FileFailed can log which stage went wrong.
    m_failure = "file create error";
    // Emptied first because FileFailed removes whatever path stands here; if the folder cannot be
    // made, there is nothing of this period to remove.
    m_tempPath.clear();
    const RecordPeriod period = RecordPeriod::Of(m_periodStart);
    const std::string folder =
        RecordTreeName::Join(RecordTreeName::Join(m_recDir, period.DayFolderName().ToStdString()),
                             period.HourFolderName().ToStdString());
    if (!platform::CreateFolderPath(folder)) return kFileFailed;
    const std::string hostFolder = platform::ResolveForReading(folder).string();
    m_tempPath = hostFolder + "/" + period.TemporaryFileName().ToStdString();
    m_filePath = hostFolder + "/" + period.FileName().ToStdString();
    if (!m_file.Create(m_tempPath)) return kFileFailed;
    RecordHeader header;
    header.dataNum = m_data.GetCount();
    // The data follow the header area and the index: with 300 bytes of index they begin at
    // kAreaSize + 300.
    header.dataStartAddress = RecordHeader::kAreaSize + static_cast<int64_t>(m_index.size());
    header.firstDataTime = m_firstDataTime.GetString(1);
    header.lastDataTime = m_lastDataTime.GetString(1);
    const std::string text = header.Text().ToStdString();
    m_failure = "file write error";
    // Bytes from m_zero fill the header area up to kAreaSize, where the index has to begin for
    // dataStartAddress to hold. The header text must not be longer than that area.
    if (!m_file.Write(text.data(), text.size()) ||
        !m_file.Write(m_zero.data(), RecordHeader::kAreaSize - text.size()) ||
        !m_file.Write(m_index.data(), m_index.size()))
        return kFileFailed;
    return kFileOpen;
}

int FileCreatorWin::WriteRecordData() {
    m_failure = "file write error";
    const int n = static_cast<int>(std::min<int64_t>(m_data.GetTotalSize(), kPieceSize));
    // With no bytes left the write is skipped and the file is finished below.
    if (n > 0) {
        if (m_data.WriteTo(m_file, n) <= 0) return kFileFailed;
        if (m_data.GetTotalSize() > 0) return kMoreToWrite;
    }
    // The order makes the final name a promise of a whole file: data are synced and the file
    // closed before the rename, and a step that fails keeps the later ones from running.
    if (!m_file.Sync() || !m_file.Close() || !platform::RenameEntry(m_tempPath, m_filePath))
        return kFileFailed;
    return kFileComplete;
}

void FileCreatorWin::FileComplete() {
    // Compared before the status is set, so the start of recording is logged on a change and not
    // for each file.
    if (m_recStatus != kWritingFiles)
        m_log.Info(kDiskCode, "/string/service/rec/recStart", "", 0, "", kPointType);
    SetRecStatus(kWritingFiles);
}

void FileCreatorWin::FileFailed() {
    if (m_file.IsOpen()) m_file.Close();
    // Closed first, then removed. The path is emptied afterwards so that a later failure does not
    // try to remove it again.
    if (!m_tempPath.empty()) platform::RemoveFileEntry(m_tempPath);
    m_tempPath.clear();
    m_data.Clear();
    if (NoticeDue(kFileWriteFailed)) {
        m_log.Error(kThreadCallCode, "/string/service/rec/fileWriteError", m_failure, 0, "", kPointType);
        m_lastNotice = BaseTime();
    }
    SetRecStatus(kFileWriteFailed);
}

void FileCreatorWin::Flush() {
    if (m_state == kCreateFile) {
        // The blocks are gathered but no file is open yet, so stopping here gives this period up.
        m_data.Clear();
        return;
    }
    if (m_state != kWriteData) return;
    // The step limit bounds how long Stop can spend on writing the rest of the file.
    for (int step = 0; step < kFlushSteps; ++step) {
        const int answer = WriteRecordData();
        if (answer == kMoreToWrite) continue;
        if (answer == kFileFailed) FileFailed();
        if (answer == kFileComplete) FileComplete();
        break;
    }
    NextPeriod();
}
