/*
 * Keeps the recorded data around a moving play position in memory and builds messages from it. The
 * thread goes round three states: kLoad finds and opens the file four seconds ahead in the play
 * direction, kRead takes in its index piece by piece, kParse reads the data of the wanted nodes
 * into m_buffer and marks the period in m_period. LoadNow and AddNode take the same steps at once
 * in the caller's thread, sharing the file, the reader and the file buffer, so m_mutex covers the
 * whole of each step. A file that could not be read is tried again after a wait.
 */
#include "programs/play/PlayFileLoader.h"

#include "programs/play/PlayTimeSpan.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "framework/base/BaseLock.h"
#include "framework/base/UtilSystemInfo.h"
#include "framework/transport/TarqPacketCodec.h"
#include "platform/LastError.h"
#include "programs/record/RecordPeriod.h"
#include "programs/record/RecordTimeReader.h"

namespace {

// Lock sites; the loader's log entries carry the code of the step that writes them.
constexpr int kThreadCode = 15;
constexpr int kSyncCode = 16;
constexpr int kReadCode = 17;
constexpr int kParseCode = 18;
constexpr int kMessageCode = 19;
constexpr int kPositionCode = 21;
constexpr int kOpenCode = 22;
constexpr int kSetPositionCode = 23;
constexpr int kStartCode = 24;
constexpr int kStopCode = 25;
constexpr int kDataDirCode = 26;
constexpr int kAddNodeCode = 27;
constexpr int kDeleteNodeCode = 28;
constexpr int kLoadNowCode = 29;

constexpr const char* kTimeout = "mutex timeout ";

constexpr int kStartPeriodMs = 10;
constexpr int kReadPeriodMs = 3;
constexpr int kParsedPeriodMs = 20;
constexpr int kLookAheadMs = 4000;
// Wider than kSpanLimitMs, so that a time which m_period still calls loaded has its frames in the
// buffer; the other way round they would be dropped and not loaded again.
constexpr int kKeepMs = 9100;
constexpr int kSpanLimitMs = 9000;
constexpr int kRetryMs = 1000;
// The longest the loader thread sleeps while the look point stays in a loaded period (the
// frames it drops meanwhile wait that much longer).
constexpr int kLongestSleepMs = 1000;
// A missing file of a period that ended less than this before now may still be written.
constexpr int kRecentMs = 15000;
constexpr uint32_t kGrowth = 1048576;
// The longest record file read (tuning value "playFileSizeLimitMB"): far above the few MB a
// five-second period of the writer holds, so that a huge file neither stalls the requests that
// load it nor pins its size in memory.
constexpr int kFileLimitDefaultMb = 256;
constexpr int kFileLimitLeastMb = 16;
// In bytes, 4000 MB is 4194304000, which fits 32 bits even with kGrowth on top; 4096 MB would wrap
// to 0.
constexpr int kFileLimitMostMb = 4000;
// The longest text field the index may carry; a longer one ends the parse.
constexpr size_t kLongestField = 504;
constexpr int kEventPointType = 4;

// Whether a refused entry's text shows it cannot be told from what follows it: a field over the
// longest, or more than four fields (its closing blank missing, it ran into the next entry).
bool EndsTheParse(std::string_view text) {
    size_t fields = 0;
    for (size_t begin = 0;; ++fields) {
        const size_t comma = text.find(',', begin);
        const size_t end = comma == std::string_view::npos ? text.size() : comma;
        if (end - begin > kLongestField) return true;
        if (comma == std::string_view::npos) break;
        begin = comma + 1;
    }
    // The count is that of the commas: "a,b,c,d" gives 3 and lets the parse go on, while a fourth
    // comma means a fifth field and ends it.
    return fields > 3;
}

// The length of a stored datum's header: up to its second line feed, within the transport's
// header block; the first bytes that fill that block when there is none.
int HeaderLength(const uint8_t* bytes, int size) {
    // The second line feed belongs to the header and need not follow the first directly: for the
    // bytes a, feed, b, feed, X the result is 4 and the payload starts at X.
    const int limit = std::min(size, TarqPacketCodec::kHeaderBlockSize);
    for (int i = 0, feeds = 0; i < limit; ++i)
        if (bytes[i] == '\n' && ++feeds == 2) return i + 1;
    return limit;
}

}  // namespace

PlayFileLoader::PlayFileLoader()
    : m_fileBuffer(new (std::nothrow) uint8_t[kInitialBufferSize]),
      m_fileSizeLimit(static_cast<uint32_t>(
                          UtilSystemInfo().GetConfValue("playFileSizeLimitMB", kFileLimitDefaultMb, kFileLimitLeastMb,
                                                        kFileLimitMostMb)) *
                      1048576u) {
    // Size 0 makes HoldInBuffer allocate at the first file instead of taking the null buffer as
    // large enough.
    if (!m_fileBuffer) m_fileBufferSize = 0;
    m_log.SetName("PlayFileLoader");
    m_period.SetSpan(kSpanLimitMs);
    m_readCount.SetName("PlayFileLoader.readCount");
    m_analizeCount.SetName("PlayFileLoader.analizeCount");
    m_loadAllCount.SetName("PlayFileLoader.loadAllCount");
    m_parseCount.SetName("PlayFileLoader.parseCount");
    m_alocateCount.SetName("PlayFileLoader.alocateCount");
    m_setdataCount.SetName("PlayFileLoader.setdataCount");
    m_thread.SetOwner(this, "PlayFileLoader");
    m_headerReader.SetLog(m_log);
    m_headerReader.SetHeaderOnly(true);
}

PlayFileLoader::~PlayFileLoader() {
    // Ended before the mutex is taken, because a ThreadCall waiting for it could not finish while
    // it is held here, and none may run once the buffer is gone.
    m_thread.Exit();
    BaseLock lock(m_mutex);
    lock.Lock(0);
    m_fileBuffer.reset();
    m_fileBufferSize = 0;
}

BaseTime PlayFileLoader::Now() { return BaseTime(); }

int PlayFileLoader::SetDataDir(const BaseString& folder) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kDataDirCode, m_log, kTimeout, "")) return kLockTimeout;
    m_dataDir.Set(folder.GetStringPtr());
    return 0;
}

void PlayFileLoader::Start() {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kStartCode, m_log, kTimeout, "")) return;
    m_started = true;
    // ThreadCall ignores the kind given here and goes by m_state, so a Start after a Stop carries
    // on with a half-read file.
    m_thread.Start(kLoad, true, kStartPeriodMs, -1);
}

void PlayFileLoader::Stop() {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kStopCode, m_log, kTimeout, "")) return;
    // Cleared under the mutex, so that a tick which gets the mutex afterwards cannot start the
    // thread again through Restart or SleepWhileLoaded.
    m_started = false;
    m_thread.Suspend();
}

void PlayFileLoader::Restart(int periodMs) {
    if (!m_started) return;
    m_thread.Suspend();
    m_thread.Start(kLoad, true, periodMs, -1);
}

void PlayFileLoader::SleepWhileLoaded(const BaseTime& lookPoint) {
    if (!m_started || m_period.Check(lookPoint) != PlayBufferdPeriod::kInside) return;
    const RecordPeriod period = RecordPeriod::Of(lookPoint);
    // The end of a period lies outside it but its start inside, hence the 1 ms more when playing
    // backward.
    const int64_t ahead = m_forward ? PlayTimeSpan::Diff(period.End(), lookPoint)
                                    : PlayTimeSpan::Diff(lookPoint, period.Start()) + 1;
    // The wall-clock time the load position takes for that, by the rule of updatePlayAt.
    int64_t wallMs = ahead;
    // Speed 4 with 3001 ms ahead gives 751 ms, rounded up so that the look point has left the
    // period on waking. Speed -4 with 3000 ms ahead gives 12000 ms, cut to 1000 below. At speed 0
    // the look point does not move at all.
    if (m_speed == 0)
        wallMs = kLongestSleepMs;
    else if (m_speed >= 2 && m_speed <= 8)
        wallMs = (ahead + m_speed - 1) / m_speed;
    else if (m_speed >= -8 && m_speed <= -2)
        wallMs = ahead * -m_speed;
    if (wallMs <= kParsedPeriodMs) return;
    m_thread.Restart(false, -1, static_cast<int>(std::min<int64_t>(wallMs, kLongestSleepMs)));
    m_sleeping = true;
}

// The sleep was measured for the old position and speed, so SetPlayPosition and LoadNow end it
// before they change anything.
void PlayFileLoader::WakeForChange() {
    if (!m_sleeping) return;
    m_thread.Restart(false, -1, -1);
    m_sleeping = false;
}

int PlayFileLoader::SetPlayPosition(const BaseTime& position, bool forward, int speed) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kSetPositionCode, m_log, kTimeout, "")) return kLockTimeout;
    WakeForChange();
    // Clock and position are set as a pair, because updatePlayAt adds the time since m_setClock to
    // m_position; direction and speed must also be in place before that call.
    m_setClock = Now();
    m_position = position;
    m_forward = forward;
    m_speed = speed;
    updatePlayAt();
    return 0;
}

int PlayFileLoader::LoadNow(const BaseTime& position, bool forward, uint32_t periodMs) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kLoadNowCode, m_log, kTimeout, "")) return kLockTimeout;
    WakeForChange();
    m_setClock = Now();
    m_position = position;
    updatePlayAt();
    // The synchronous load uses the same file, reader and buffer, so a half-read file is given up.
    // Its period is not marked in m_period yet, so the thread can load it later.
    AbandonBackgroundFile();
    // Up to 5000 ms reaches at most the neighbouring file, so that the two periods join. Position
    // 12:00:07 with 5000 forward loads the file from 12:00:10, then the one from 12:00:05. The
    // direction serves this choice alone and leaves m_forward as it was.
    if (periodMs > 0 && periodMs <= 5000)
        LoadFileSync(PlayTimeSpan::Moved(position, forward ? int64_t{periodMs} : -int64_t{periodMs}), false, nullptr);
    LoadFileSync(position, false, nullptr);
    return 0;
}

void PlayFileLoader::AbandonBackgroundFile() {
    if (m_state == kLoad) return;
    m_file.Close();
    m_state = kLoad;
    m_readPosition = 0;
    m_fileLength = 0;
    ReleaseGrownBuffer();
}

// Files loaded earlier were parsed without this node, so those under the load position and the
// look point are read again for it alone. A file not loaded yet brings the node in when its turn
// comes.
void PlayFileLoader::LoadNewNode(const BaseString& node) {
    updatePlayAt();
    const BaseTime lookPoint = PlayTimeSpan::Moved(m_loadPosition, m_forward ? kLookAheadMs : -kLookAheadMs);
    const bool twoFiles = !RecordPeriod::Of(lookPoint).Start().IsEqual(RecordPeriod::Of(m_loadPosition).Start());
    const BaseTime* const files[] = {&m_loadPosition, twoFiles ? &lookPoint : nullptr};
    for (const BaseTime* t : files) {
        if (!t || m_period.Check(*t) != PlayBufferdPeriod::kInside) continue;
        AbandonBackgroundFile();
        LoadFileSync(*t, true, &node);
    }
}

bool PlayFileLoader::AddNode(const BaseString& node) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kAddNodeCode, m_log, kTimeout, "")) return false;
    auto& nodes = m_nodes.Entries();
    const auto found = nodes.find(node);
    if (found != nodes.end()) {
        ++found->second;
        return true;
    }
    nodes.emplace(BaseString(node.GetStringPtr()), 1);
    LoadNewNode(node);
    return true;
}

void PlayFileLoader::DeleteNode(const BaseString& node) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kDeleteNodeCode, m_log, kTimeout, "")) return;
    auto& nodes = m_nodes.Entries();
    const auto found = nodes.find(node);
    // An unknown node is ignored. Frames of a removed node stay in m_buffer until ReduceBuffer
    // drops them by time.
    if (found == nodes.end() || --found->second > 0) return;
    nodes.erase(found);
    m_nodes.First();  // the cursor may have stood on the erased entry
}

// Takes no lock, since ParseFile calls it with m_mutex already held.
bool PlayFileLoader::HasNode(const BaseString& node) { return m_nodes.Find(node); }

int PlayFileLoader::FindTime(const BaseString& node, const BaseTime& from, const BaseTime& to, bool forward,
                             BaseTime& out) {
    BaseLock lock(m_mutex);
    // A time-out is told by the result alone. This method and the two below find only frames
    // already in m_buffer; they load nothing.
    if (!lock.Lock(0)) return kLockTimeout;
    return m_buffer.FindTime(node, from, to, forward, out);
}

int PlayFileLoader::GetNearMessage(const BaseString& node, const BaseTime& at, int maxDistanceMs, bool forward,
                                   BaseTime& outTime, TarqMessage& out) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(0)) return kLockTimeout;
    BaseMemoryBlock datum;
    if (m_buffer.GetNear(node, at, maxDistanceMs, forward, outTime, datum) != PlayMultiStreamBuffer::kOk) return -1;
    return MakeMessage(datum, out);
}

int PlayFileLoader::GetMessageAt(const BaseString& node, const BaseTime& time, TarqMessage& out) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(0)) return kLockTimeout;
    BaseMemoryBlock datum;
    if (m_buffer.GetAt(node, time, datum) != PlayMultiStreamBuffer::kOk) return -1;
    return MakeMessage(datum, out);
}

bool PlayFileLoader::ThreadCall(int) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kThreadCode, m_log, kTimeout, "")) return false;
    m_sleeping = false;
    switch (m_state) {
        case kLoad: {
            updatePlayAt();
            const BaseTime lookPoint = PlayTimeSpan::Moved(m_loadPosition, m_forward ? kLookAheadMs : -kLookAheadMs);
            if (LoadFile(lookPoint, false) == 0) {
                m_state = kRead;
                Restart(kReadPeriodMs);
                m_loadAllCount.In();
            }
            ReduceBuffer();
            if (m_state == kLoad) SleepWhileLoaded(lookPoint);
            break;
        }
        case kRead: {
            m_readCount.In();
            const int result = ReadChunk();
            m_readCount.Out();
            if (result == kParse) m_state = kParse;
            if (result < 0) {
                m_state = kLoad;
                ReleaseGrownBuffer();
            }
            break;
        }
        default:
            m_analizeCount.In();
            // The whole parse runs in one tick. The file is closed only afterwards, because the
            // data are read from it during the parse.
            ParseFile(m_indexFault, nullptr, kParseCode);
            m_file.Close();
            ReleaseGrownBuffer();
            Restart(kParsedPeriodMs);
            m_state = kLoad;
            m_loadAllCount.Out();
            m_analizeCount.Out();
            break;
    }
    return true;
}

void PlayFileLoader::updatePlayAt() {
    int64_t e = PlayTimeSpan::Diff(Now(), m_setClock);
    // 500 ms after the position was set, speed 4 gives 2000 ms and speed -4 gives 125 ms: a
    // negative speed slows, while m_forward alone sets the direction. Speed 0 stands still; speeds
    // beyond 8 either way count as 1.
    if (m_speed >= 0 && m_speed <= 8)
        e *= m_speed;
    else if (m_speed >= -8 && m_speed <= -1)
        e /= -m_speed;
    if (!m_forward) e = -e;
    m_loadPosition = PlayTimeSpan::Moved(m_position, e);
    if (m_log.GetLevel() >= kLogDebug)
        m_log.Log(kLogDebug, kPositionCode, BaseString("PlayFileLoader updatePlayAt "), m_loadPosition.GetString(1));
    m_period.reduce(m_loadPosition);
}

bool PlayFileLoader::Waiting() {
    // One failure is remembered at a time: asking about another file forgets it, and that file may
    // be tried at once.
    if (!m_failing || !m_failedStart.IsEqual(m_fileStart)) {
        m_failing = false;
        return false;
    }
    return PlayTimeSpan::Diff(Now(), m_failedAt) < kRetryMs;
}

// True only at the first failure in a row of the same file. Callers that log do so just then, so a
// file retried each second gives one entry. Each call starts the wait anew.
bool PlayFileLoader::Failed() {
    if (!m_failing || !m_failedStart.IsEqual(m_fileStart)) {
        m_failing = true;
        m_failReported = false;
        m_failedStart = m_fileStart;
    }
    m_failedAt = Now();
    const bool first = !m_failReported;
    m_failReported = true;
    return first;
}

// 0: open, with its length set and nothing read yet; 1: nothing to read now (loaded, waiting,
// missing or too large); -1: opening it or taking its length failed. Only 0 leaves the file open,
// for the caller to close.
int PlayFileLoader::LoadFile(const BaseTime& t, bool forced) {
    if (!forced && m_period.Check(t) == PlayBufferdPeriod::kInside) return 1;
    const RecordPeriod period = RecordPeriod::Of(t);
    // Set before Waiting, because it and Failed know a file by m_fileStart.
    m_fileStart = period.Start();
    m_fileEnd = period.End();
    if (Waiting()) return 1;
    const BaseString path = period.FilePath(m_dataDir);
    const std::string hostPath = path.ToStdString();
    if (!platform::ReadOnlyFile::Exists(hostPath)) {
        // For a period that ended at 12:00:10, a look at 12:00:20 gives -10000 and a retry; from
        // 12:00:25 on the period counts as done, so the gap is not looked for again.
        if (PlayTimeSpan::Diff(m_fileEnd, Now()) > -kRecentMs)
            Failed();  // it may still be written: looked for again
        else
            m_period.expand(m_fileStart, m_fileEnd);
        return 1;
    }
    m_log.Trace(kOpenCode, BaseString("load file "), path);
    if (!m_file.Open(hostPath)) {
        // Fetched first, before Failed or the log can change the last error.
        const int cause = platform::GetLastError();
        if (Failed())
            m_log.LogValue2(kLogError, kOpenCode, "/string/service/play/fileReadError", "read error", cause, "",
                            kEventPointType);
        return -1;
    }
    const int64_t length = m_file.Length();
    // Keeps length + kGrowth in HoldInBuffer within 32 bits.
    if (length < 0 || length > int64_t{UINT32_MAX - kGrowth}) {
        const int cause = length < 0 ? platform::GetLastError() : 0;
        if (Failed()) m_log.LogValue(kLogError, kOpenCode, "GetLength error", " cause", cause);
        m_file.Close();
        return -1;
    }
    if (length > int64_t{m_fileSizeLimit}) {
        // No period the writer makes comes near: the file counts as loaded and is not read.
        m_log.LogValue(kLogError, kOpenCode, "record file refused", "file too large", PlayTimeSpan::Clamped(length));
        m_file.Close();
        m_period.expand(m_fileStart, m_fileEnd);
        return 1;
    }
    m_fileLength = static_cast<uint32_t>(length);
    m_readPosition = 0;
    return 0;
}

bool PlayFileLoader::HoldInBuffer(uint32_t length) {
    if (m_fileBufferSize >= length) return true;
    const uint32_t size = length + kGrowth;
    m_log.LogValue(kLogDebug, kOpenCode, "memory realocate ", "m_fileLength = ", PlayTimeSpan::Clamped(length));
    m_log.LogValue(kLogDebug, kOpenCode, "memory realocate ", "m_fileBufferSize = ", PlayTimeSpan::Clamped(size));
    // The bytes read so far (the head) go along.
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[size]);
    if (grown && m_fileBuffer) std::memcpy(grown.get(), m_fileBuffer.get(), m_readPosition);
    // On failure the old buffer goes too and the size becomes 0; ReleaseGrownBuffer then tries the
    // initial size again.
    m_fileBuffer = std::move(grown);
    m_fileBufferSize = m_fileBuffer ? size : 0;
    if (m_fileBuffer) return true;
    m_log.Error(kOpenCode, "memory error", "");
    m_file.Close();
    m_fileLength = 0;
    return false;
}

bool PlayFileLoader::ReadPiece(uint32_t count, int code) {
    const int64_t got = m_file.ReadAt(m_readPosition, m_fileBuffer.get() + m_readPosition, count);
    if (got == int64_t{count}) {
        m_readPosition += count;
        return true;
    }
    // A read error, or the file ended before its length (it was cut meanwhile): nothing of it is
    // parsed; it is tried again later.
    const int cause = got < 0 ? platform::GetLastError() : 0;
    if (Failed()) m_log.LogValue(kLogError, code, "read error", " cause", cause);
    m_file.Close();
    m_readPosition = 0;
    m_fileLength = 0;
    return false;
}

// kRead asks for another call, kParse means that the index is in or was refused, -1 that the file
// was closed after an error.
int PlayFileLoader::ReadChunk() {
    if (m_fileLength <= m_readPosition) {
        if (Failed()) m_log.Error(kReadCode, "illegal sequence", "");
        m_file.Close();
        return -1;
    }
    // First the head area, which tells where the index ends, then the index, up to one piece a
    // call; the data stay in the file until the parse reads those of the node set.
    uint32_t end = m_readPosition < RecordHeader::kAreaSize
                       ? std::min(m_fileLength, static_cast<uint32_t>(RecordHeader::kAreaSize))
                       : m_indexEnd;
    // The budget spans both areas, so the index can begin in the call that finishes the head. With
    // only the head held, the reader reports kIndexNotHeld; end then moves to the index's end,
    // which m_indexEnd keeps for later calls.
    for (uint32_t budget = kChunkSize; budget > 0;) {
        const uint32_t count = std::min(end - m_readPosition, budget);
        if (!HoldInBuffer(end) || !ReadPiece(count, kReadCode)) return -1;
        budget -= count;
        if (m_readPosition < end) continue;
        m_indexFault = m_reader.Read(std::span<const uint8_t>(m_fileBuffer.get(), end), m_fileLength);
        if (m_indexFault != RecordFault::kIndexNotHeld) {
            m_log.Debug(kReadCode, "read complete", "");
            return kParse;
        }
        // The head is in; the reader has checked that the index ends inside the file.
        end = m_indexEnd = static_cast<uint32_t>(m_reader.Header().dataStartAddress);
    }
    return kRead;
}

// Runs all steps in one go without touching m_state, so the thread's own file must have been given
// up before (AbandonBackgroundFile).
void PlayFileLoader::LoadFileSync(const BaseTime& t, bool forced, const BaseString* onlyNode) {
    if (LoadFile(t, forced) != 0) return;
    int result = kRead;
    if (m_fileLength == 0) {  // an empty file: the reader's check tells why it is refused
        m_indexFault = m_reader.Read({}, 0);
        result = kParse;
    }
    while (result == kRead) result = ReadChunk();
    if (result == kParse) ParseFile(m_indexFault, onlyNode, kSyncCode);
    m_file.Close();
    ReleaseGrownBuffer();
}

void PlayFileLoader::ReleaseGrownBuffer() {
    if (m_fileBufferSize <= kInitialBufferSize && m_fileBuffer) return;
    m_fileBuffer.reset();
    m_fileBuffer.reset(new (std::nothrow) uint8_t[kInitialBufferSize]);
    m_fileBufferSize = m_fileBuffer ? kInitialBufferSize : 0;
}

int PlayFileLoader::ParseFile(RecordFault fault, const BaseString* onlyNode, int code) {
    m_fileLength = 0;
    m_readPosition = 0;
    // A file whose areas run past its end is being written (or was cut): tried again later.
    bool incomplete = fault == RecordFault::kShortFile || fault == RecordFault::kIndexOutsideFile;
    // Once there are entries, a fault does not discard the file: the loop below judges them one by
    // one. Here there is nothing to judge. A final refusal marks the period so that it is not
    // opened again; an unfinished file is left for a retry.
    if (fault != RecordFault::kNone && fault != RecordFault::kDatumOutsideFile && m_reader.Entries().empty() &&
        m_reader.RefusedEntries().empty()) {
        if (!incomplete || Failed()) m_log.Error(code, "record file refused", RecordFaultText(fault));
        if (!incomplete) m_period.expand(m_fileStart, m_fileEnd);
        return kParse;
    }
    const auto& entries = m_reader.Entries();
    const auto& refused = m_reader.RefusedEntries();
    const int64_t present = static_cast<int64_t>(entries.size() + refused.size());
    // A head that announces 10 with 8 entries present gives 8; one that announces 5 gives the
    // first 5.
    const int64_t count = std::min(m_reader.Header().dataNum, present);
    if (m_reader.Header().dataNum != present)
        m_log.LogValue(kLogError, code, "record file refused", RecordFaultText(RecordFault::kCountMismatch),
                       PlayTimeSpan::Clamped(m_reader.Header().dataNum));
    size_t accepted = 0, bad = 0;
    RecordTimeReader times;
    for (int64_t number = 0; number < count; ++number) {
        m_parseCount.In();
        // Merges the two lists back into file order: with 4 entries and number 2 refused, the loop
        // takes entries[0], entries[1], refused[0], entries[2]. This needs the refused entries in
        // rising order of number.
        if (bad < refused.size() && refused[bad].number == number) {
            const RecordFileReader::RefusedEntry& entry = refused[bad++];
            RecordIndexEntry fields;
            if (entry.fault == RecordFault::kSizeOutOfRange && RecordIndexEntry::Parse(entry.text, fields))
                m_log.LogValue(kLogError, code, "invalid Data size ", " = ", PlayTimeSpan::Clamped(fields.size));
            else
                m_log.LogValue(kLogError, code, "index entry refused", RecordFaultText(entry.fault),
                               PlayTimeSpan::Clamped(number));
            incomplete = incomplete || entry.fault == RecordFault::kDatumOutsideFile;
            m_parseCount.Out();
            if (entry.fault == RecordFault::kBadEntry && EndsTheParse(entry.text)) break;
            continue;
        }
        const RecordIndexEntry& entry = entries[accepted++];
        if (static_cast<size_t>(entry.node.GetLength()) > kLongestField) {
            m_log.LogValue(kLogError, code, "index entry refused", "field too long", PlayTimeSpan::Clamped(number));
            m_parseCount.Out();
            break;
        }
        // Tested before TakeDatum, so that the data of other nodes are not read from the disk.
        // With onlyNode the rest are passed over because an earlier load has dealt with them.
        if (onlyNode ? !entry.node.Equals(*onlyNode) : !HasNode(entry.node)) {
            m_parseCount.Out();
            continue;
        }
        m_alocateCount.In();
        BaseMemoryBlock block;
        const Taken taken = TakeDatum(entry, block);
        m_alocateCount.Out();
        m_setdataCount.In();
        if (taken == Taken::kTaken) {
            times.Read(entry.time);
            m_buffer.Insert(entry.node, times.Time(), block);
        }
        m_setdataCount.Out();
        m_parseCount.Out();
        if (taken == Taken::kCut) {
            incomplete = true;  // the file was cut while its data were read: tried again later
            break;
        }
    }
    if (incomplete) {
        // Starts the retry wait. This pass does not mark the period, so a later LoadFile can open
        // the file again after kRetryMs.
        Failed();
        return kParse;
    }
    m_period.expand(m_fileStart, m_fileEnd);
    if (m_log.GetLevel() >= kLogDebug) m_log.Log(kLogDebug, code, BaseString("Load file "), m_fileStart.GetString(1));
    return kParse;
}

PlayFileLoader::Taken PlayFileLoader::TakeDatum(const RecordIndexEntry& entry, BaseMemoryBlock& out) {
    const int size = static_cast<int>(entry.size);
    BaseMemoryBlock block(size, 0, kHandleReference);
    if (block.GetCapacity() < size) return Taken::kNoMemory;
    // Within the file length the reader checked the entry against.
    const uint64_t at = static_cast<uint64_t>(m_reader.Header().dataStartAddress + entry.offset);
    const int64_t got = m_file.ReadAt(at, block.GetTop(), static_cast<size_t>(size));
    if (got != size) {
        const int cause = got < 0 ? platform::GetLastError() : 0;
        if (Failed()) m_log.LogValue(kLogError, kParseCode, "read error", " cause", cause);
        return Taken::kCut;
    }
    // Filed as it is sent: the window on the payload, the header in front of it with its length
    // as the tag, so that a message takes the block itself as its data. A datum of header alone
    // keeps its whole window.
    const int headerLength = HeaderLength(block.GetTop(), size);
    // For 100 bytes with a header of 40, the tag is 40 and the window covers the last 60;
    // MakeMessage knows the layout by exactly this pair.
    if (headerLength < size) {
        block.SetTag(headerLength);
        block.SetData(block.GetTop() + headerLength, size - headerLength);
    } else {
        block.SetData(block.GetTop(), size);
    }
    out.Assign(block);
    return Taken::kTaken;
}

void PlayFileLoader::ReduceBuffer() {
    // At load position 12:00:20 this keeps about 12:00:10.900 to 12:00:29.100, both sides alike
    // whatever the direction.
    m_buffer.DeleteBefore(PlayTimeSpan::Moved(m_loadPosition, -kKeepMs));
    m_buffer.DeleteAfter(PlayTimeSpan::Moved(m_loadPosition, kKeepMs));
    m_period.reduce(m_loadPosition);
}

int PlayFileLoader::MakeMessage(BaseMemoryBlock& datum, TarqMessage& out) {
    const int size = datum.IsValid() ? datum.GetSize() : 0;
    if (size <= 0) {
        m_log.Error(kMessageCode, "memory error", "");
        return -1;
    }
    const int filedHeader = datum.GetTag();
    if (filedHeader > 0 && datum.GetData() == datum.GetTop() + filedHeader) {
        // Filed by TakeDatum: the header in front of the window, the payload sent from the block.
        if (!DecodeHeader(datum.GetTop(), filedHeader, out)) return -1;
        out.SetData(datum);
        return 0;
    }
    // Any other layout, such as a header alone, is split on a copy, so that the window of datum
    // stays as it is. For a header alone the payload window becomes empty.
    BaseMemoryBlock copy(size, 0, kHandleReference);
    if (copy.GetCapacity() < size) {
        m_log.Error(kMessageCode, "memory alocate error", "");
        return -1;
    }
    uint8_t* bytes = copy.GetTop();
    std::memcpy(bytes, datum.GetData(), static_cast<size_t>(size));
    const int headerLength = HeaderLength(bytes, size);
    copy.SetData(bytes + headerLength, size - headerLength);
    if (!DecodeHeader(bytes, headerLength, out)) return -1;
    out.SetData(copy);
    return 0;
}

bool PlayFileLoader::DecodeHeader(const uint8_t* bytes, int length, TarqMessage& out) {
    BaseMemoryBlock header(TarqPacketCodec::kHeaderBlockSize, 0, kHandleReference);
    // The length fits the block, as HeaderLength stops at kHeaderBlockSize; a smaller capacity
    // means that the allocation failed.
    if (header.GetCapacity() < length) {
        m_log.Error(kMessageCode, "memory alocate error", "");
        return false;
    }
    std::memcpy(header.GetTop(), bytes, static_cast<size_t>(length));
    header.SetData(header.GetTop(), length);
    const bool complete = m_headerReader.TakeFirstPacket(header, out);
    // Cleared after a failure too, so that the rest of an incomplete header does not run into the
    // next one.
    m_headerReader.Clear();
    return complete;
}
