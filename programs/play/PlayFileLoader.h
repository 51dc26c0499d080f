#pragma once

#include <cstdint>
#include <memory>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMemoryBlock.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/base/BaseObject.h"
#include "framework/base/BaseObjetMapLock.h"
#include "framework/base/BaseStopWatch.h"
#include "framework/base/BaseString.h"
#include "framework/base/BaseThread.h"
#include "framework/base/BaseTime.h"
#include "framework/transport/TarqPacketCodec.h"
#include "framework/values/TarqMessage.h"
#include "platform/ReadOnlyFile.h"
#include "programs/play/PlayBufferdPeriod.h"
#include "programs/play/PlayMultiStreamBuffer.h"
#include "programs/record/RecordFileReader.h"

// Brings recorded frames from the record files into memory for a playback object. The load
// position follows the play position with the wall clock, the direction and the speed (0 stands
// still, 2 to 8 run that many times faster, -2 to -8 at a half to an eighth, any other at the normal
// rate). The loader thread keeps the file of the point four seconds ahead of it (behind it when
// playing backward) loaded: it opens the file of that five-second period (state load), reads its
// head and index in pieces of at most 2097152 bytes into one file buffer (state read), checks them
// with the record-file reader and reads the data of the nodes in the node set, one read each, into
// the stream buffer (state parse): the cost of a file follows the streams played, not the cameras
// it holds. After every load step the frames farther than 9.1 s from the load position are
// dropped. While the look point lies in a period that counts as loaded, the thread sleeps until
// it leaves that file's period (at most 1 s); a new position or speed wakes it. LoadNow loads at a new position at once, the same way; a node new to the node set gets
// its data of the files already loaded around the load position at once too. Frames go back as
// messages rebuilt through the text-packet codec.
//
// Nothing in a file is trusted: the reader keeps every range inside the bytes read; a datum of 1 to
// 4194304 bytes is stored, other entries are refused and logged; a field over 504 characters or an
// entry without its closing blank ends the file's parse (the entries before it stay stored); dataNum
// is capped by the entries present. A file whose index or data run past its end, or that cannot be
// opened or read, is not yet complete: it is tried again at most once a second while its period is
// the one looked for and reported once per such visit. A missing file counts as loaded when its
// period ended more than 15 s before now; a newer one is looked for again, at most once a second,
// until it appears. A file being written stays readable meanwhile. A file longer than the size
// limit (tuning value "playFileSizeLimitMB", default 256) is refused unread ("record file
// refused", "file too large") and counts as loaded; a buffer grown for a large index is let go
// after it.
//
// Threads: the loader thread (ThreadCall), the playback object's stream thread (the three lookups,
// SetPlayPosition) and the request threads (the rest). One loader mutex (default wait 2000 ms)
// guards everything, the stream buffer included; the node set's and the buffered period's mutexes
// are taken under it. A time-out gives -2 (false), logged "mutex timeout " with the site's code
// except in the lookups. Each step of the loader thread holds the mutex for one piece (or one
// parse); LoadNow and AddNode hold it for up to two heads and indexes and the node set's data in
// them (a few ms for a stream of 30 frames a second of 30 KB, whatever the cameras in the file:
// bench_play_seek).
class PlayFileLoader : public BaseObject {
public:
    static constexpr int kLoad = 1;
    static constexpr int kRead = 2;
    static constexpr int kParse = 3;
    static constexpr int kLockTimeout = -2;
    static constexpr uint32_t kInitialBufferSize = 4194304;
    static constexpr uint32_t kChunkSize = 2097152;

    PlayFileLoader();
    ~PlayFileLoader() override;
    PlayFileLoader(const PlayFileLoader&) = delete;
    PlayFileLoader& operator=(const PlayFileLoader&) = delete;

    // One step of the loader thread; false on a lock time-out.
    bool ThreadCall(int kind) override;
    // The stream buffer's FindTime (0 found, -4 none).
    virtual int FindTime(const BaseString& node, const BaseTime& from, const BaseTime& to, bool forward,
                         BaseTime& out);
    // The stream buffer's GetNear, rebuilt into out: 0, or -1 when none was found or it cannot be
    // rebuilt.
    virtual int GetNearMessage(const BaseString& node, const BaseTime& at, int maxDistanceMs, bool forward,
                               BaseTime& outTime, TarqMessage& out);
    // The frame at exactly the time, rebuilt into out: 0, or -1.
    virtual int GetMessageAt(const BaseString& node, const BaseTime& time, TarqMessage& out);

    // The record folder that holds the day folders (without a trailing separator). 0.
    int SetDataDir(const BaseString& folder);
    // Starts the loader thread (every 10 ms); Stop suspends it. A step in progress never restarts
    // a stopped thread.
    void Start();
    void Stop();
    // A new play position, direction and speed, from now on. 0.
    int SetPlayPosition(const BaseTime& position, bool forward, int speed);
    // Sets the play position now (direction and speed stay), abandons a file being read or parsed,
    // and loads at once the node set's data: with a period of 1 to 5000 ms first the file of the
    // position plus (forward) or minus the period, then that of the position. Files of the buffered
    // period are not read again. 0.
    int LoadNow(const BaseTime& position, bool forward, uint32_t periodMs);
    // The nodes whose data the loader stores, each counted: a node added twice stays until it is
    // deleted twice. A node new to the set gets at once its data of the files of the load position
    // and of the look point that count as loaded (abandoning a file being read in the background).
    bool AddNode(const BaseString& node);
    void DeleteNode(const BaseString& node);

    // Rebuilds a stored datum (packet line, data-attribute line, payload) into a message that out
    // then refers to (a new one of type 1; out is left alone on failure): the header (up to its
    // second line feed, within 2048 bytes) decoded into its tree, the payload as its data block.
    // A datum as the loader files it (its window on the payload, the header in front of it, the
    // tag its length) gives the block itself, shared; any other block, its window the whole
    // datum, gives a copy of its payload. 0, or -1 (logged for a block without data or no memory).
    int MakeMessage(BaseMemoryBlock& datum, TarqMessage& out);

protected:
    // The wall clock; a hook for tests.
    virtual BaseTime Now();

private:
    void updatePlayAt();
    // After a load step that left the look point in a period that counts as loaded, nothing
    // changes until the look point leaves that file's period: the thread sleeps until then (at
    // most kLongestSleepMs, m_sleeping set). A new position wakes it for a step within its period.
    void SleepWhileLoaded(const BaseTime& lookPoint);
    void WakeForChange();
    int LoadFile(const BaseTime& t, bool forced);
    // Reads the next piece (at most 2097152 bytes) of the open file's head area and index into the
    // file buffer: kRead while more is to read, kParse once both are held (m_indexFault tells the
    // reader's check), -1 on a failure (the file closed).
    int ReadChunk();
    // Files the data of the entries the last read of m_reader accepted (its fault given), read
    // from the open file: of the node only, or of the node set when it is null.
    int ParseFile(RecordFault fault, const BaseString* onlyNode, int code);
    // Opens the file of t, reads its head and index and files its data as the loader thread does,
    // in one go.
    void LoadFileSync(const BaseTime& t, bool forced, const BaseString* onlyNode);
    enum class Taken { kTaken, kNoMemory, kCut };
    // A datum into a block of its own, read from the open file and filed as MakeMessage sends it
    // (kCut, logged, when the file no longer holds it).
    Taken TakeDatum(const RecordIndexEntry& entry, BaseMemoryBlock& out);
    // The header's bytes decoded into a new message that out then refers to; false (out left
    // alone) when they do not decode or no header block is had (logged).
    bool DecodeHeader(const uint8_t* bytes, int length, TarqMessage& out);
    // Grows the file buffer to hold length bytes (plus 1048576), keeping the bytes read so far; on
    // failure "memory error", the file closed, false.
    bool HoldInBuffer(uint32_t length);
    // Closes a file the loader thread reads or parses; it starts over from the load state.
    void AbandonBackgroundFile();
    void LoadNewNode(const BaseString& node);
    void ReduceBuffer();
    bool HasNode(const BaseString& node);

    // Reads count bytes at the read position into the file buffer; on a failure or a short read
    // logs "read error" with the code, closes the file and answers false. (Closing a file opened
    // for reading cannot fail in a way that loses anything, so no close is reported.)
    bool ReadPiece(uint32_t count, int code);
    // A file buffer grown for a large file goes back to its first size once that file is done
    // with (parsed, refused or abandoned), so that one large file does not pin its size.
    void ReleaseGrownBuffer();
    void Restart(int periodMs);
    // The retry rule of a file not yet complete: Failed records a failure of the file looked for
    // and answers whether it is the first of this visit of its period (to be reported); Waiting
    // answers whether that file failed less than a second ago.
    bool Failed();
    bool Waiting();

    BaseLog m_log;
    BaseMutexRef m_mutex;
    int m_state = kLoad;
    PlayMultiStreamBuffer m_buffer;
    BaseTime m_setClock;
    BaseTime m_position;
    BaseTime m_loadPosition;
    bool m_forward = true;
    int m_speed = 0;
    std::unique_ptr<uint8_t[]> m_fileBuffer;
    uint32_t m_fileBufferSize = kInitialBufferSize;
    uint32_t m_fileSizeLimit;  // a longer file is refused unread
    BaseTime m_fileStart;
    BaseTime m_fileEnd;
    BaseString m_dataDir{""};
    platform::ReadOnlyFile m_file;
    uint32_t m_fileLength = 0;
    uint32_t m_readPosition = 0;
    uint32_t m_indexEnd = 0;                         // dataStartAddress of the open file
    RecordFault m_indexFault = RecordFault::kNone;  // m_reader's check of its head and index
    RecordFileReader m_reader;
    BaseObjetMapLock<BaseString, int> m_nodes;
    PlayBufferdPeriod m_period;
    // Decodes the stored headers (MakeMessage) in header-only mode; the message it parses is the
    // one handed out, without a copy.
    TarqPacketCodec m_headerReader;
    BaseStopWatch m_readCount;
    BaseStopWatch m_analizeCount;
    BaseStopWatch m_loadAllCount;
    BaseStopWatch m_parseCount;
    BaseStopWatch m_alocateCount;
    BaseStopWatch m_setdataCount;
    bool m_started = false;
    bool m_sleeping = false;
    bool m_failing = false;      // m_failedStart's file failed in this visit of its period
    bool m_failReported = false;
    BaseTime m_failedStart;
    BaseTime m_failedAt;
    BaseThread m_thread{0, 0, kHandleNewValue};
};
