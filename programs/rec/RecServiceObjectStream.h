#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "framework/base/BaseMemoryBlock.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/base/BaseStopWatch.h"
#include "framework/base/BaseTime.h"
#include "framework/client/TarqClientSessionStream.h"
#include "framework/server/TarqServiceObjectImp.h"
#include "programs/rec/RecServiceRequestMap.h"
#include "programs/record/RecordTimeReader.h"

// The recording object of one target node: a video ("stream.video.jpeg") or audio
// ("stream.audio.g711.out") channel of a device program, configured by one "/recNodeList"
// entry ("dataType" "jpeg" or "g711", "targetNode", "contRecFramerate", "preRecPeriod",
// "preRecFramerate"). It is a stream client of the target node through its own client stream
// session with header keeping, files every frame whole (packet header text + payload, the
// record-file datum) in a time-ordered map of its own, and on each step moves the frames that
// are final (at or before its record-fixed date) into the multi-stream buffer or drops them,
// as the record requests of its "control.rec" sessions, its constant rate and pre-recording
// decide. Rate changes and pre-record starts are filed as marks among the frames, so each frame
// is judged by the rate in force at its own time.
//
// Threads: Message runs on the stream session's thread, Recv, AddSession and DeleteSession on
// connection threads, ThreadCall on the multi-stream buffer's thread (every 100 ms, under the
// buffer's mutex). Each takes the object mutex first (lock-site codes below), then the data
// map's mutex (code 0) per access; the stream session is never released under the object
// mutex, since its threads may be waiting for that mutex to deliver a frame. The map, the buffer
// and the writer share one block per frame: the received one when its header lies just in front
// of its payload there, else a copy of both.
class RecServiceObjectStream : public TarqServiceObjectImp {
public:
    using TarqServiceObjectImp::AddSession;

    static constexpr int kDataVideo = 0;
    static constexpr int kDataAudio = 1;
    // A frame's header and payload each hold 1 to this many bytes.
    static constexpr int kLargestPart = 4194304;

    // Node id 0 makes the prototype, which reads nothing.
    explicit RecServiceObjectStream(int nodeId);
    ~RecServiceObjectStream() override;
    // A new object that has read its "/recNodeList" entry (Init).
    TarqServiceObject* NewInstance(int nodeId) override;

    // One step: the device stream started, changed or stopped as the rate in force asks, rate
    // marks and pre-record marks filed, the record-fixed date moved to now - 2 s (and a
    // pre-record span earlier when pre-recording is configured), the frames at or before it
    // moved on. true.
    bool ThreadCall(int kind) override;
    // A frame from the stream session: filed at its "/param/time" (its arrival time when it has
    // none, or when that lies over 10 s ahead), 10 ms later while that time is taken (10 tries).
    // Audio frames need a "/param/stamp" other than the last one's; a frame that would take the
    // bytes held past the hold limit (tuning value "recHoldLimitMB", default 256) is refused,
    // with one level-3 entry when the refusals begin. 1 filed or ignored (no data), -1 refused.
    int Message(TarqMessage& message, int argument) override;
    // A "control.rec" request: START, STOP, GET, SET, EXECUTE; anything else, or another
    // interface, is answered "ERROR." + the command (-1).
    int Recv(TarqMessage& message, int argument) override;
    // Binds the stream session to the target node with header keeping; false when the object's
    // entry could not be read (the manager then drops it).
    bool Start() override;
    // Ends the device stream and the session and drops every buffered frame and mark; true.
    bool Stop() override;
    // Binds only "control.rec" sessions, each with a request of its own.
    bool AddSession(int sessionNumber, const TarqServerSession& session, const char* interfaceName) override;
    bool DeleteSession(int sessionNumber) override;
    // "recordFixedDate" (17 digits, mode 1), "targetNodeName"; any other name: the number 0.
    UtilValue GetValue(const char* name) override;
    // Stores nothing; true.
    bool SetValue(const char* name, const UtilValue& value) override;
    bool ReInit(int nodeId) override;

    bool IsChannelRecording();
    int GetChannelFrameRate();
    // The channel rate, raised to the pre-record rate when pre-recording is configured.
    int GetStreamRate();
    // The thinning interval in ms: the record rate a unless the pre-record rate b is set and
    // higher; 0 when neither is set, -b x 1000 for b < 0, 1000 / b for b > 0.
    static int GetFrameInterval(int recordRate, int preRecordRate);

protected:
    // Reads the node's entry: false for node id 0 or below, a missing tree, a missing or unknown
    // "dataType", a missing "targetNode" or one the record index cannot carry (",", blank, CR,
    // LF, NUL).
    bool Init(int nodeId) override;

private:
    // One buffered frame or mark.
    struct Datum {
        BaseTime time;
        BaseMemoryBlock block;
    };
    using DataMap = std::map<int64_t, Datum>;

    // The payload's own block with its window widened over the header, when the bytes in front
    // of the payload are the header's (a received block that the packet reader hands on whole
    // holds the packet so); else an empty handle, and the blocks are left as they were.
    static BaseMemoryBlock HeaderInFront(BaseMemoryBlock& header, BaseMemoryBlock& payload);
    // Files the block at the time when it is free; false when taken or the map's lock times out.
    bool FileAt(const BaseTime& time, const BaseMemoryBlock& block);
    // Whether a frame of the size fits below the hold limit beside what the map holds.
    bool MayHold(int size);
    // Files a mark at the time, moving it 1 ms (later for direction 1, else earlier) per taken
    // time, 102 tries in all; the time is moved in place.
    bool InsertMark(BaseTime& time, const std::string& text, int direction);
    // Moves the frames at or before the record-fixed date on, reading the marks among them.
    void recLocal();
    // Reads a mark; false when the block is no mark.
    bool ReadMark(const BaseMemoryBlock& block, int& interval);
    // Sends "/rec" (video only): the channel records and the writer writes files; without waiting
    // for it to go out.
    void SendRecState();
    bool PreRecordConfigured() const { return m_preRecordPeriod != 0 && m_preRecordFrameRate != 0; }

    BaseStopWatch m_recvCount{0, 0, kHandleNewValue};
    BaseStopWatch m_dropCount{0, 0, kHandleNewValue};
    BaseStopWatch m_sendCount{0, 0, kHandleNewValue};
    BaseStopWatch m_insertErrorCount{0, 0, kHandleNewValue};
    BaseMutexRef m_dataMutex;
    DataMap m_data;
    int64_t m_heldBytes = 0;  // of the blocks in m_data, under the data map's mutex
    int64_t m_holdLimit = 0;
    bool m_refusing = false;  // the last frame was refused for the limit
    bool m_configured = false;
    std::string m_targetNode;
    BaseTime m_recordFixedDate;
    BaseTime m_lastPassedTime;
    int m_dataType = kDataVideo;
    int m_preRecordPeriod = 0;
    int m_preRecordFrameRate = 0;
    int m_constantFrameRate = 0;
    int m_streamRate = 0;
    int m_markedChannelRate = 0;
    int m_recordRate = 0;
    int m_preRecordRate = 0;
    int m_markCounter = 0;
    int m_lastStartNumber = -1;
    RecServiceRequestMap m_requests;
    TarqClientSessionStream m_streamSession{0, 0, kHandleNull};
    int m_stepCounter = 0;
    std::string m_lastStamp;
    RecordTimeReader m_timeReader;  // the frames' "/param/time", under the object mutex
};
