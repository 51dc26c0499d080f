/*
 * Delays the frames of one device stream for about two seconds, then passes on or drops each by
 * the rate that applied at its time. Message files frames into a map keyed by millisecond;
 * ThreadCall compares the rates now asked for with those last applied, restarts the stream, files
 * marks and lets recLocal drain the map. So there are two sets of rates: m_streamRate and
 * m_markedChannelRate follow the requests at once, while m_recordRate and m_preRecordRate change
 * only when the drain reaches a mark. Init must have succeeded before Start binds the session that
 * the steps then use.
 */
#include "programs/rec/RecServiceObjectStream.h"

#include <cstring>
#include <new>
#include <sstream>
#include <vector>

#include "framework/base/BaseLock.h"
#include "framework/server/TarqReplyCommand.h"
#include "framework/server/TarqServiceObjectManager.h"
#include "programs/rec/FileCreator.h"
#include "programs/rec/MultiStreamBuffer.h"
#include "programs/rec/RecTuning.h"
#include "programs/record/RecordIndexEntry.h"

namespace {

// Lock-site codes of the object mutex.
constexpr int kThreadCallCode = 15;
constexpr int kStartCode = 17;
constexpr int kStopCode = 18;
constexpr int kMessageCode = 19;
constexpr int kRecvCode = 20;
constexpr int kAddSessionCode = 21;
constexpr int kDeleteSessionCode = 22;
constexpr int kGetValueCode = 23;
constexpr int kInsertMarkCode = 25;
constexpr int kInitCode = 11;
constexpr int kDataMapCode = 0;

// A frame may arrive up to about this long after its stamp and still be filed before its time is
// drained. A smaller lag would let the buffer's date pass times whose frames are still on their
// way.
constexpr int kFixedLagMs = 2000;
// How long a stop waits for the device program to take the stream's end.
constexpr int kExitWaitMs = 3000;
// With 1 ms per failed try, a mark ends up at most 101 ms from the time asked for.
constexpr int kMarkTries = 102;
// With the 10 ms step, the tries cover the frame's own time up to 90 ms after it.
constexpr int kFrameTries = 10;
constexpr int kFrameStepMs = 10;
// Extra distance that puts the pre-record start mark ahead of the first frame of the span.
constexpr int kPreRecordLeadMs = 10;
// A frame stamped further ahead than this is filed at its arrival: the map would hold it until then.
constexpr int kAheadLimitMs = 10000;
// At one step every 100 ms, this repeats the record state about every 5 seconds.
constexpr int kRecStateSteps = 50;
constexpr int kThinningSlackMs = 25;
constexpr double kThinningSnap = 1.7;
// Blocks of this size or more are taken as frames without looking at their text, so a mark's text
// has to stay shorter.
constexpr int kMarkBlockLimit = 128;
constexpr int kAudioSampleRate = 8000;
constexpr int kMarkEarlier = 0;
constexpr int kMarkLater = 1;

constexpr const char* kVideoInterface = "stream.video.jpeg";
constexpr const char* kAudioInterface = "stream.audio.g711.out";
constexpr const char* kOrigin = "RecServiceObjectStream";

// The blank-separated words of a mark.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

UtilValues OneLeaf(const char* path, bool value) {
    UtilValues tree(0, 0, kHandleNewValue);
    tree.PutValue(path, UtilValue(value));
    return tree;
}

}  // namespace

RecServiceObjectStream::RecServiceObjectStream(int nodeId)
    : TarqServiceObjectImp(kOrigin, nodeId, kLogError, "::") {}

RecServiceObjectStream::~RecServiceObjectStream() {
    TarqClientSessionStream session(0, 0, kHandleNull);
    session.Assign(m_streamSession);
    m_streamSession.Release();
    session.Release();
}

// An object whose entry could not be read is still returned: m_configured keeps the result of
// Init, and Start refuses on it. Null comes back only when the allocation fails.
TarqServiceObject* RecServiceObjectStream::NewInstance(int nodeId) {
    auto* object = new (std::nothrow) RecServiceObjectStream(nodeId);
    if (object) object->m_configured = object->Init(nodeId);
    return object;
}

bool RecServiceObjectStream::Init(int nodeId) {
    if (nodeId <= 0) return false;
    m_nodeId = nodeId;
    m_recvCount.SetName("RecServiceObjectStream.recvCount");
    m_dropCount.SetName("RecServiceObjectStream.doropCount");
    m_sendCount.SetName("RecServiceObjectStream.sendCount");
    m_insertErrorCount.SetName("RecServiceObjectStream.insertErrorCount");
    UtilValues active(0, 0, kHandleNull);
    active.Assign(TarqServiceObjectManager().GetActiveConfig());
    if (!active.IsValid()) {
        m_log.Fatal(kInitCode, kOrigin, "GetActivePropertyInstance");
        return false;
    }
    const int typeId = active.GetId(nodeId, "dataType");
    if (typeId < 0) {
        m_log.Fatal(kInitCode, kOrigin, "data type not indicated");
        return false;
    }
    const std::string type = active.GetValue(typeId).GetString().ToStdString();
    if (type == "g711") {
        m_dataType = kDataAudio;
    } else if (type == "jpeg") {
        m_dataType = kDataVideo;
    } else {
        m_log.Fatal(kInitCode, kOrigin, "invalid data type");
        return false;
    }
    const int targetId = active.GetId(nodeId, "targetNode");
    if (targetId < 0) {
        m_log.Fatal(kInitCode, kOrigin, "node name not indicated");
        return false;
    }
    m_targetNode = active.GetValue(targetId).GetString().ToStdString();
    // The target node names this object's data in the record index, whose fields are written
    // as they are: a name with a separator in it would corrupt every file it lands in.
    if (m_targetNode.empty() || !RecordIndexEntry::IsCarriableNode(m_targetNode)) {
        m_log.Fatal(kInitCode, kOrigin, "node name not carriable", static_cast<int>(m_targetNode.size()));
        return false;
    }
    // A missing number counts as 0, which means no constant recording for the rate and no
    // pre-recording for either pre-record value.
    const auto number = [&](const char* name) {
        const int id = active.GetId(nodeId, name);
        return id < 0 ? 0 : active.GetValue(id).GetLong();
    };
    m_constantFrameRate = number("contRecFramerate");
    m_preRecordPeriod = number("preRecPeriod");
    m_preRecordFrameRate = number("preRecFramerate");
    // Widened to 64 bits before the multiplication, since 2048 MB would already overflow a 32-bit
    // int. A value of 256 gives 268435456 bytes.
    m_holdLimit = int64_t{RecTuning::kRecHoldLimitMb.Read()} * 1048576;
    return true;
}

bool RecServiceObjectStream::ReInit(int nodeId) {
    m_configured = Init(nodeId);
    return m_configured;
}

// Only prepares the session. The device stream itself is started by the first ThreadCall that
// finds a rate other than m_streamRate.
bool RecServiceObjectStream::Start() {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kStartCode, m_log, "RecServiceObjectStream::Start")) return false;
    if (!m_configured) return false;
    m_streamSession.Assign(TarqClientSessionStream(0, 0, kHandleReference));
    m_streamSession.SetClient(GetHandle(), 0);
    m_streamSession.SetTarget(m_targetNode.c_str(), nullptr, nullptr, -1, -1);
    // Message refuses a frame whose header is empty, so without this setting no frame would be
    // filed.
    m_streamSession.SetRequestHeaderData(true);
    return true;
}

bool RecServiceObjectStream::Stop() {
    TarqClientSessionStream session(0, 0, kHandleNull);
    {
        BaseLock lock(m_mutex);
        if (!lock.Lock(kStopCode, m_log, "RecServiceObjectStream::Stop")) return true;
        // The local handle keeps the session alive while the member is emptied under the lock; the
        // shutdown below then works on the local one.
        session.Assign(m_streamSession);
        m_streamSession.Release();
        // Makes the first step after another Start see the wanted rate as new and start the stream
        // again.
        m_streamRate = 0;
    }
    // Outside the object mutex: the session's threads may be waiting for it with a frame.
    if (!session.IsNull()) {
        // The device is told that recording has ended while the session can still carry the
        // message, so this comes before the stream stop and the exit.
        session.SetParameters(OneLeaf("/rec", false));
        if (!session.StopStream()) m_log.Error(kStopCode, "Error", "m_streamSession.StopStream ()");
        // Waits for the STOP and the LOGOUT to go out and the connection to close: a session
        // released before that closes its connection under them.
        if (!session.ExitTarget(kExitWaitMs)) m_log.Error(kStopCode, "Error", "m_streamSession.ExitTarget ()");
        session.Release();
    }
    // Emptied after the session has been shut down, so frames that came in during the shutdown go
    // too. The byte count has to be reset together with the map, or MayHold would count blocks
    // that are gone.
    BaseLock data(m_dataMutex);
    if (data.Lock(kDataMapCode, m_log, "RecServiceObjectStream::Stop")) {
        m_data.clear();
        m_heldBytes = 0;
    }
    return true;
}

bool RecServiceObjectStream::AddSession(int sessionNumber, const TarqServerSession& session,
                                        const char* interfaceName) {
    if (!interfaceName || std::strcmp(interfaceName, "control.rec") != 0) return false;
    BaseLock lock(m_mutex);
    if (!lock.Lock(kAddSessionCode, m_log, "RecServiceObjectStream::AddSession")) return false;
    // The request is added only when the base class has accepted the session, so a refused session
    // leaves no request that could influence the rate.
    return TarqServiceObjectImp::AddSession(sessionNumber, session, interfaceName) && m_requests.Add(sessionNumber);
}

bool RecServiceObjectStream::DeleteSession(int sessionNumber) {
    {
        BaseLock lock(m_mutex);
        if (!lock.Lock(kDeleteSessionCode, m_log, "RecServiceObjectStream::DeleteSession")) return false;
        // With the request gone, the rate it asked for no longer counts; the next step sees the
        // change and files a mark for it.
        m_requests.Remove(sessionNumber);
    }
    // The session's reference goes outside the object mutex.
    TarqServiceObjectImp::DeleteSession(sessionNumber);
    return true;
}

// A lock that cannot be taken gives the same number 0 as an unknown name, so a caller has to tell
// that from a date.
UtilValue RecServiceObjectStream::GetValue(const char* name) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kGetValueCode, m_log, "RecServiceObjectStream::GetValue")) return UtilValue(0);
    const std::string key = TextOrEmpty(name);
    if (key == "recordFixedDate") return UtilValue(m_recordFixedDate.GetString(1));
    if (key == "targetNodeName") return UtilValue(m_targetNode.c_str());
    return UtilValue(0);
}

bool RecServiceObjectStream::SetValue(const char*, const UtilValue&) { return true; }

bool RecServiceObjectStream::IsChannelRecording() { return m_requests.IsChannelRecording(m_constantFrameRate); }

int RecServiceObjectStream::GetChannelFrameRate() { return m_requests.GetChannelFrameRate(m_constantFrameRate); }

// Pre-recording needs frames from before the request that starts it, so the stream runs even while
// the channel records nothing: channel rate 0 with pre-record rate 5 gives 5, and channel rate 30
// with 5 stays 30.
int RecServiceObjectStream::GetStreamRate() {
    const int rate = GetChannelFrameRate();
    return PreRecordConfigured() && rate < m_preRecordFrameRate ? m_preRecordFrameRate : rate;
}

// Picks the rate first, then turns it into milliseconds. Record 30 with pre-record 10 gives 33,
// record 5 with pre-record 10 gives 100, and record -2 with pre-record 0 gives 2000, one frame
// every two seconds. The result 0 tells recLocal to drop every frame.
int RecServiceObjectStream::GetFrameInterval(int recordRate, int preRecordRate) {
    if (recordRate != 0 && (preRecordRate == 0 || recordRate >= preRecordRate)) preRecordRate = recordRate;
    if (preRecordRate == 0) return 0;
    return preRecordRate < 0 ? -preRecordRate * 1000 : 1000 / preRecordRate;
}

int RecServiceObjectStream::Recv(TarqMessage& message, int) {
    UtilValues request = message.GetValues();
    const std::string command = request.GetText("/command");
    BaseLock lock(m_mutex);
    const bool locked = lock.Lock(kRecvCode, m_log, "RecServiceObjectStream::Recv");
    if (!locked || std::string(request.GetText("/interface")) != "control.rec") {
        request.PutValue("/command", UtilValue(ErrorCommand(command).c_str()));
        return TarqMessage::RET_ERROR;
    }
    // Acknowledged without touching the device stream, which follows the rates in ThreadCall and
    // not the session's START or STOP.
    if (command == "START" || command == "STOP") {
        request.PutValue("/command", UtilValue(OkCommand(command).c_str()));
        return TarqMessage::RET_OK;
    }
    // The constant rate goes along because the request map does not hold it; it is combined with
    // the sessions' requests there.
    if (command == "GET" || command == "SET" || command == "EXECUTE")
        return m_requests.Answer(message, command, m_constantFrameRate);
    UtilValues reply(0, 0, kHandleNewValue);
    reply.PutValue("/interface", request.GetValue("/interface"));
    reply.PutValue("/command", UtilValue(ErrorCommand(command).c_str()));
    SetReply(message, reply, command);
    return TarqMessage::RET_ERROR;
}

int RecServiceObjectStream::Message(TarqMessage& message, int) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kMessageCode, m_log, "RecServiceObjectStream::Message")) return TarqMessage::RET_ERROR;
    const UtilValues values = message.GetValues();
    if (values.GetId("/data/length") < 0 || values.GetLong("/data/length") <= 0) return TarqMessage::RET_OK;
    BaseTime time;
    if (values.GetId("/param/time") >= 0) {
        // Measured from the arrival time, which also stays the frame's time when the stamp cannot
        // be read.
        BaseTime limit(time);
        limit.AddMilliSecond(kAheadLimitMs);
        // A time ahead would hold the frame in memory until then: it is filed as it came.
        if (m_timeReader.Read(values.GetValue("/param/time").GetString()) == 0) {
            if (limit.IsLess(m_timeReader.Time()))
                m_log.Warn(kMessageCode, "time ahead ", values.GetText("/param/time"));
            else
                time = m_timeReader.Time();
        }
    }
    if (m_dataType == kDataAudio) {
        if (values.GetId("/param/stamp") < 0) return TarqMessage::RET_ERROR;
        const std::string stamp = values.GetValue("/param/stamp").GetString().ToStdString();
        // Only the directly preceding stamp is compared, so this catches a packet delivered twice
        // in a row.
        if (stamp == m_lastStamp) return TarqMessage::RET_ERROR;
        m_lastStamp = stamp;
    }
    BaseMemoryBlock header = message.GetHeader();
    BaseMemoryBlock payload = message.GetData();
    const int headerSize = header.GetSize();
    const int payloadSize = payload.GetSize();
    // The two size checks also keep the sum of both parts at 8 MiB or less, so the int additions
    // below cannot overflow.
    if (headerSize < 1 || headerSize > kLargestPart) {
        m_log.Error(kMessageCode, "drop message ", "Illegal headder size ", headerSize);
        return TarqMessage::RET_ERROR;
    }
    if (payloadSize < 1 || payloadSize > kLargestPart) {
        m_log.Error(kMessageCode, "drop message ", "Illegal data size", payloadSize);
        return TarqMessage::RET_ERROR;
    }
    // Asked before any block is allocated or copied, so a refused frame costs no memory.
    if (!MayHold(headerSize + payloadSize)) return TarqMessage::RET_ERROR;
    BaseMemoryBlock datum = HeaderInFront(header, payload);
    if (datum.IsNull()) {
        // Fallback when the header does not lie directly in front of the payload: a block of
        // exactly both sizes, filled header first, because the recorded datum has that order.
        datum.Assign(BaseMemoryBlock(headerSize + payloadSize, 0, kHandleReference));
        datum.SetData(datum.GetTop(), 0);
        if (!datum.MoveData(header, headerSize)) {
            m_log.Error(kMessageCode, "drop message ", "MoveData error(headder) ");
            return TarqMessage::RET_ERROR;
        }
        if (!datum.MoveData(payload, payloadSize)) {
            m_log.Error(kMessageCode, "drop message ", "MoveData error(data) ");
            return TarqMessage::RET_ERROR;
        }
    }
    // The map holds one entry per millisecond, so a frame whose time is taken moves on: with .100
    // and .110 occupied it is filed at .120. A lock timeout in FileAt also uses up a try.
    for (int attempt = 1; attempt <= kFrameTries; ++attempt) {
        if (FileAt(time, datum)) {
            m_recvCount.In();
            return TarqMessage::RET_OK;
        }
        m_log.LogValue(kLogDebug, kMessageCode, "Insert failed ", "retry ", attempt);
        time.AddMilliSecond(kFrameStepMs);
    }
    m_log.LogValue(kLogWarn, kMessageCode, "Insert failed ", "drop ", kFrameTries);
    m_insertErrorCount.In();
    return TarqMessage::RET_OK;
}

// Avoids copying the frame. With a 14-byte header and a 7-byte payload, the 14 bytes before the
// payload are compared with the header, and on a match the window becomes 21 bytes. The returned
// handle shares the payload's block, and the payload's own window is widened with it.
BaseMemoryBlock RecServiceObjectStream::HeaderInFront(BaseMemoryBlock& header, BaseMemoryBlock& payload) {
    const int headerSize = header.GetSize();
    const int payloadSize = payload.GetSize();
    const uint8_t* const data = payload.GetData();
    const uint8_t* const top = payload.GetTop();
    // The distance to the block's top is tested before the comparison; otherwise memcmp could read
    // in front of the block.
    if (!data || !top || data - top < headerSize ||
        std::memcmp(data - headerSize, header.GetData(), static_cast<size_t>(headerSize)) != 0)
        return BaseMemoryBlock();
    if (!payload.SetData(data - headerSize, headerSize + payloadSize)) return BaseMemoryBlock();
    return BaseMemoryBlock(payload, kHandleReference);
}

// The check and the later FileAt lock separately, yet the answer stays valid: Message and
// ThreadCall, from which all filing starts, both hold the object mutex, so nothing is added in
// between. A lock timeout refuses the frame.
bool RecServiceObjectStream::MayHold(int size) {
    BaseLock data(m_dataMutex);
    if (!data.Lock(kDataMapCode, m_log, "RecServiceObjectStream::MayHold")) return false;
    const bool room = m_heldBytes + size <= m_holdLimit;
    // One entry when the refusals begin, not one per frame of a flood.
    if (!room && !m_refusing)
        m_log.LogValue(kLogWarn, kMessageCode, "drop message ", "hold limit ",
                       static_cast<int>(m_holdLimit / 1048576));
    // Cleared by the first frame that fits again, so the next run of refusals gets its own log
    // entry.
    m_refusing = !room;
    if (!room) m_dropCount.In();
    return room;
}

bool RecServiceObjectStream::FileAt(const BaseTime& time, const BaseMemoryBlock& block) {
    BaseLock data(m_dataMutex);
    if (!data.Lock(kDataMapCode, m_log, "RecServiceObjectStream::FileAt")) return false;
    BaseMemoryBlock held(block, kHandleReference);
    const int size = held.GetSize();
    // emplace leaves an existing entry alone, so a taken millisecond keeps its first block and the
    // byte count grows only for what was really stored.
    if (!m_data.emplace(time.GetTimeMs(), Datum{BaseTime(time), held}).second) return false;
    m_heldBytes += size;
    return true;
}

// Marks share the map with the frames so that the drain meets them in time order. They are not
// checked against the hold limit: a lost rate mark would leave later frames judged by the old
// rate.
bool RecServiceObjectStream::InsertMark(BaseTime& time, const std::string& text, int direction) {
    BaseMemoryBlock mark(static_cast<int>(text.size()), 0, kHandleReference);
    mark.SetData(mark.GetTop(), 0);
    mark.Add(BaseString(text.c_str()));
    for (int attempt = 0; attempt < kMarkTries; ++attempt) {
        if (FileAt(time, mark)) return true;
        // An earlier place keeps the mark ahead of a frame that already holds the time, so the new
        // rate covers that frame; a later place lets such a frame still belong to the ending span.
        time.AddMilliSecond(direction == kMarkLater ? 1 : -1);
    }
    m_log.Error(kInsertMarkCode, kOrigin, "insert error");
    return false;
}

// The order matters: the stream is adjusted first, then marks are filed at the current time, then
// the date is moved and the map drained. Since the date lies at least 2 seconds back, a mark filed
// now is read only in a later step, together with the frames around it.
bool RecServiceObjectStream::ThreadCall(int) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kThreadCallCode, m_log, "RecServiceObjectStream::ThreadCall")) return false;
    const BaseTime now;
    const int rate = GetStreamRate();
    if (rate != m_streamRate) {
        if (rate == 0) m_streamSession.SetParameters(OneLeaf("/rec", false));
        // A running stream keeps the rate it was started with: a new rate needs a new start.
        m_streamSession.StopStream();
        m_streamRate = rate;
        if (rate != 0) {
            bool started = false;
            if (m_dataType == kDataVideo)
                started = m_streamSession.StartVideoStream(kVideoInterface, rate, -1, OneLeaf("/realTime", false));
            else
                started = m_streamSession.StartAudioStream(kAudioInterface, -1, false, kAudioSampleRate);
            if (!started) m_log.Error(kThreadCallCode, "startStream Failed", "", m_dataType);
        }
    }
    const int channelRate = GetChannelFrameRate();
    if (channelRate != m_markedChannelRate) {
        m_log.Log(kLogDebug, kThreadCallCode, kOrigin, "mark rec-fr-change");
        // Set before SendRecState, which reads it to decide what to tell the device.
        m_markedChannelRate = channelRate;
        SendRecState();
        BaseTime at(now);
        InsertMark(at, "recLocal fr1 " + std::to_string(channelRate) + " ", kMarkEarlier);
    }
    if (PreRecordConfigured() && m_requests.IsPreRecordStartPending()) {
        m_requests.ClearPreRecordStarts();
        // Start and end mark carry the same number. With a period of 5, a rate of 10 and counter
        // 3, a request at time T files "recLocal fr2 10 3 " at T - 5010 ms and "recLocal fr2 0 3 "
        // at T. Both still lie ahead of the date, which this step moves to T - 7000 ms.
        const int n = m_markCounter;
        BaseTime from(now);
        from.AddMilliSecond(-(m_preRecordPeriod * 1000 + kPreRecordLeadMs));
        InsertMark(from, "recLocal fr2 " + std::to_string(m_preRecordFrameRate) + " " + std::to_string(n) + " ",
                   kMarkEarlier);
        m_log.Log(kLogDebug, kThreadCallCode, kOrigin, "mark p-r-start");
        BaseTime at(now);
        InsertMark(at, "recLocal fr2 0 " + std::to_string(n) + " ", kMarkLater);
        m_markCounter = n + 1;
    }
    // The date moves before the frames up to it are moved on: the buffer reads it after this step
    // as the time up to which this node's data are in the buffer, and the writer may collect a
    // period as soon as the date passes its end.
    m_recordFixedDate = now;
    // The pre-record span is added so that frames a later request may still claim remain in the
    // map. With a period of 5 the date is 7 seconds back, without pre-recording 2.
    m_recordFixedDate.AddMilliSecond(-kFixedLagMs - (PreRecordConfigured() ? m_preRecordPeriod * 1000 : 0));
    recLocal();
    // The counter is tested before it is raised, so the very first step already sends the state if
    // the stream is running.
    if (m_stepCounter++ % kRecStateSteps == 0 && m_streamRate != 0) SendRecState();
    return true;
}

// Applies a mark to the drain's own rates and recomputes the interval for the frames behind it.
// For a block that is no mark, the rates and the interval stay as they are.
bool RecServiceObjectStream::ReadMark(const BaseMemoryBlock& block, int& interval) {
    BaseMemoryBlock view(block, kHandleReference);
    const int size = view.GetSize();
    if (size <= 0 || size >= kMarkBlockLimit) return false;
    const std::string text(reinterpret_cast<const char*>(view.GetData()), static_cast<size_t>(size));
    const std::vector<std::string> words = Words(text);
    if (words.empty() || words[0] != "recLocal") return false;
    // A missing word reads as 0, so a short mark cannot index past the list.
    const auto number = [&](size_t index) { return index < words.size() ? std::atoi(words[index].c_str()) : 0; };
    const bool detail = m_log.GetLevel() >= kLogDebug;
    if (words.size() > 1 && words[1] == "fr1") {
        m_recordRate = number(2);
        if (detail) m_log.Log(kLogDebug, 0, kOrigin, "rec-fr-change-mark found");
    } else if (words.size() > 1 && words[1] == "fr2") {
        const int rate = number(2);
        const int start = number(3);
        if (rate != 0) {
            m_preRecordRate = rate;
            m_lastStartNumber = start;
            if (detail) m_log.Log(kLogDebug, 0, kOrigin, "p-start-mark found");
        } else if (start == m_lastStartNumber) {
            m_preRecordRate = 0;
            if (detail) m_log.Log(kLogDebug, 0, kOrigin, "p-finish-mark found");
        }
    }
    interval = GetFrameInterval(m_recordRate, m_preRecordRate);
    return true;
}

// Takes entries off the front of the map until it is empty or the oldest lies after the date. The
// rates left by earlier steps give the first interval, and marks change it on the way.
void RecServiceObjectStream::recLocal() {
    int interval = GetFrameInterval(m_recordRate, m_preRecordRate);
    const int64_t fixed = m_recordFixedDate.GetTimeMs();
    MultiStreamBuffer buffer(0, 0);
    const BaseString node(m_targetNode.c_str());
    for (;;) {
        Datum datum;
        {
            // Held just long enough to take out one entry, so the data mutex is free again while
            // the buffer is called.
            BaseLock data(m_dataMutex);
            if (!data.Lock(kDataMapCode, m_log, "RecServiceObjectStream::recLocal") || m_data.empty()) return;
            const auto oldest = m_data.begin();
            if (oldest->first > fixed) return;
            datum.time = oldest->second.time;
            datum.block.Assign(oldest->second.block);
            m_heldBytes -= datum.block.GetSize();
            m_data.erase(oldest);
        }
        // ReadMark has to be asked first. If the interval were tested before it, marks would be
        // thrown away unread while the interval is 0, and the rate could not rise again. Marks
        // count as dropped, since they do not go to the buffer.
        if (ReadMark(datum.block, interval) || interval == 0) {
            m_dropCount.In();
            continue;
        }
        // Thinning is needed only here, because pre-recording can make the stream run faster than
        // the rate in force. Otherwise the device was already started at the channel rate.
        if (m_dataType == kDataVideo && PreRecordConfigured()) {
            const int gap = datum.time.DiffMilliSecond(m_lastPassedTime);
            // The slack tolerates frames that come slightly early: at an interval of 200 ms, a gap
            // of 180 passes and one of 170 is dropped.
            if (gap < interval - kThinningSlackMs) {
                if (m_log.GetLevel() >= kLogDebug) m_log.Log(kLogDebug, 0, kOrigin, "drop");
                m_dropCount.In();
                continue;
            }
            // Moving the reference by whole intervals keeps the average rate despite jitter. At
            // 200 ms, frames at 0, 240 and 400 all pass: 240 moves the reference to 200, so the
            // next gap is 200, whereas a reference of 240 would leave 160 and drop the frame. A
            // gap above 1.7 intervals, such as 400, restarts from the frame's own time, so that a
            // pause does not let a burst through.
            if (gap > static_cast<int>(interval * kThinningSnap) || gap <= interval)
                m_lastPassedTime = datum.time;
            else
                m_lastPassedTime.AddMilliSecond(interval);
        } else {
            m_lastPassedTime = datum.time;
        }
        buffer.Insert(node, datum.time, datum.block);
        m_sendCount.In();
    }
}

void RecServiceObjectStream::SendRecState() {
    if (m_dataType != kDataVideo) return;
    int status = 0;
    // The status is looked at only when the query answered 0; a failed query counts as not
    // writing.
    const bool writing = FileCreator(0, 0).GetRecStatus(status) == 0 && status == FileCreator::kWritingFiles;
    // Runs under the buffer's mutex, which every object's step waits for: the SET goes out on the
    // session's own thread.
    m_streamSession.PostParameters(OneLeaf("/rec", m_markedChannelRate != 0 && writing));
}
