/*
 * Relays JPEG frames from a multicast group to bound sessions, joining only while some session
 * asks for a rate. Requests change the per-session rates and the wanted flag under m_mutex. The
 * thread call compares that flag with the actual membership and joins or leaves to match.
 * Datagrams go from the transport's callback through a locked queue to the same thread, which
 * drains them, completes frames and sends each one to the sessions bound at that moment. A
 * periodic supervision call counts quiet seconds and turns a silent stream into a blank message
 * and a fresh join. SetUp must run first, since it wires up thread, transport and queue.
 */
#include "programs/com/ComPexaServiceObjectMulticastJpegStream.h"

#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "framework/base/BaseLock.h"
#include "framework/base/BaseTime.h"
#include "framework/server/TarqReplyCommand.h"
#include "platform/ProcessPriority.h"
#include "platform/Socket.h"
#include "programs/com/ComPexaTuning.h"

namespace {

constexpr const char* kClass = "ComPexaServiceObjectMulticastJpegStream";
// Lock and log sites.
constexpr int kThreadCallCode = 5;
constexpr int kRequestCode = 8;
constexpr int kConfigCode = 10;
constexpr int kAddSessionCode = 12;
constexpr int kDeleteSessionCode = 13;
constexpr int kSetValueCode = 16;
constexpr int kFrameCode = 26;
constexpr int kSendDataCode = 27;
constexpr int kTimeoutCode = 28;
constexpr int kMapCode = 0;
constexpr int kStrayCode = 29;
// A sender other than the unit is logged at its first datagram and then at every this many.
constexpr uint32_t kStrayLogEvery = 1000;

constexpr int kAboveNormal = 1;
// checkTimeout adds one per supervision call and compares the count with timeoutMs / 1000, so the
// period has to stay one second for the count to mean seconds.
constexpr int kPeriodMs = 1000;
// The short delay lets the datagrams that follow the first one gather in the queue, so a single
// thread call handles them as a batch.
constexpr int kDatagramWakeMs = 2;
constexpr int kTimeMode = 1;
constexpr int kLivePoint = 1;
// Services whose devices send the frame-index header form.
const char* const kFrameIndexServices[] = {"tarq.com.kq-d917", "tarq.com.kq-d946", "tarq.com.kq-d418",
                                           "tarq.com.kq-d33"};

int HeaderModeOf(const std::string& serviceName) {
    // The match is on the whole name. A service not listed, or an empty name, gets the RTP form,
    // which is also what m_headerMode starts with.
    for (const char* name : kFrameIndexServices)
        if (serviceName == name) return ComPexaMulticastFrameAssembler::kHeaderFrameIndex;
    return ComPexaMulticastFrameAssembler::kHeaderRtp;
}

}  // namespace

ComPexaServiceObjectMulticastJpegStream::ComPexaServiceObjectMulticastJpegStream(int nodeId)
    : TarqServiceObjectImp(kClass, nodeId, kLogError, "::") {}

ComPexaServiceObjectMulticastJpegStream::~ComPexaServiceObjectMulticastJpegStream() {
    // No datagram may arrive once the object goes, then no thread call.
    if (m_transport.IsValid()) m_transport.Exit();
    // Receive restarts m_thread for queued datagrams, so the thread can be ended for good only
    // after the transport has stopped delivering.
    EndThread();
}

TarqServiceObject* ComPexaServiceObjectMulticastJpegStream::NewInstance(int nodeId) {
    // Allocation failure gives null instead of an exception, so the caller has to check the
    // result.
    return new (std::nothrow) ComPexaServiceObjectMulticastJpegStream(nodeId);
}

void ComPexaServiceObjectMulticastJpegStream::SetUp() {
    m_lostPacketLog.SetName("MulticastLostPacket");
    // Best effort: a refusal leaves the process at its priority.
    if (!platform::SetProcessPriorityClass(platform::PriorityClass::kHigh))
        m_log.Warn(0, kClass, "SetPriorityClass error");
    m_thread.SetOwner(this, "ComPexaServiceObjectMulticastJpegStream.m_thread");
    m_thread.SetPriority(kAboveNormal);
    m_transport.Assign(TarqTransportSocket(0, TarqTransportSocket::TYPE_UDP, kHandleReference));
    m_transport.SetOption(kReceiveBlockSize);
    // Recv gets this argument back with each datagram and uses it to tell datagrams from session
    // requests.
    m_transport.SetClient(this, kDatagramArgument);
    m_recvBuffer.SetLimits(ComPexaTuning::kMulticastRecvBufferSize.Read(),
                           ComPexaTuning::kMulticastRecvBufferFullDeleteSize.Read());
    ReadActiveNode();
}

void ComPexaServiceObjectMulticastJpegStream::ReadNode(UtilValues& active) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kConfigCode, m_log, kClass)) return;
    m_cameraName = active.GetText(active.GetId(m_nodeId, "name"));
    // A missing entry is logged and the earlier value stays. The rest of the node is still read,
    // so one bad entry does not hide errors in the others.
    const char* ip = active.GetStringPtr(active.GetId(m_nodeId, "multicastIp"), nullptr);
    if (ip)
        m_multicastIp = ip;
    else
        m_log.Fatal(kConfigCode, kClass, "ip error");
    const int port = active.GetId(m_nodeId, "multicastPort");
    if (port >= 0)
        m_multicastPort = active.GetLong(port, nullptr);
    else
        m_log.Fatal(kConfigCode, kClass, "port error");
    // The channel node lies in the unit's channel list: its "ip" names the only sender taken.
    const int unit = active.GetParentId(active.GetParentId(m_nodeId));
    const char* unitIp = unit >= 0 ? active.GetStringPtr(active.GetId(unit, "ip"), nullptr) : nullptr;
    std::optional<uint32_t> address = unitIp ? platform::ParseIPv4(unitIp) : std::nullopt;
    // The lookup is made only for text that is not a dotted address.
    if (unitIp && !address) address = platform::ResolveIPv4(unitIp);
    // The 64-bit type keeps -1 apart from every 32-bit address. Even 0xFFFFFFFF is stored as
    // 4294967295, so "none" can never equal a sender.
    m_unitAddress = address ? static_cast<int64_t>(*address) : -1;
    if (!address) m_log.Fatal(kConfigCode, kClass, "unit ip error");
}

bool ComPexaServiceObjectMulticastJpegStream::AddSession(int, const TarqServerSession&, const char*) { return false; }

bool ComPexaServiceObjectMulticastJpegStream::AddSession(int sessionNumber, const TarqServerSession& session, int) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kAddSessionCode, m_log, kClass)) return false;
    // The base class is named explicitly and the null is cast to const char* to reach its
    // interface-name form. The override of that form in this class refuses every session.
    if (!TarqServiceObjectImp::AddSession(sessionNumber, session, static_cast<const char*>(nullptr))) return false;
    base_container::ScopedLock map(m_rateMap.GetContainerMutex(), kMapCode);
    if (!map.Locked()) return false;
    // A new session starts at rate 0 and so does not cause a join by itself; START or SET gives it
    // a rate. An entry already present under this number keeps its rate.
    m_rateMap.Entries().emplace(sessionNumber, 0);
    return true;
}

bool ComPexaServiceObjectMulticastJpegStream::DeleteSession(int sessionNumber) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kDeleteSessionCode, m_log, kClass)) return false;
    // The recording mark belongs to the session that last set it and must not outlive that session
    // in the frames sent to the others.
    if (m_recSession == sessionNumber) m_recMark = false;
    if (!TarqServiceObjectImp::DeleteSession(sessionNumber)) return false;
    bool rated = false;
    {
        base_container::ScopedLock map(m_rateMap.GetContainerMutex(), kMapCode);
        rated = map.Locked() && m_rateMap.Entries().erase(sessionNumber) == 1;
    }
    // The leaving session may have had the smallest interval. With rates 5 and 15 the intervals
    // are 200 and 66 ms and 15 is served; once the second session goes, 200 ms is left and the
    // rate becomes 5, with the group kept.
    if (rated) resetStream();
    return true;
}

int ComPexaServiceObjectMulticastJpegStream::Message(TarqMessage&, int) { return 1; }

int ComPexaServiceObjectMulticastJpegStream::Recv(TarqMessage& message, int argument) {
    if (argument != kDatagramArgument) return Request(message);
    Receive(message.GetData(), message.GetHeader());
    return TarqMessage::RET_NO_REPLY;
}

UtilValue ComPexaServiceObjectMulticastJpegStream::GetValue(const char*) { return UtilValue(true); }

bool ComPexaServiceObjectMulticastJpegStream::SetValue(const char* name, const UtilValue& value) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kSetValueCode, m_log, kClass)) return false;
    const std::string key = TextOrEmpty(name);
    if (key == "serviceName") {
        m_serviceName = value.GetString().ToStdString();
        // Only the stored mode changes here. ThreadCall hands it to m_assembler on its next run,
        // so the assembler is touched by m_thread alone.
        m_headerMode = HeaderModeOf(m_serviceName);
    } else if (key == "position") {
        m_positionText = value.GetString().ToStdString();
    }
    return true;
}

void ComPexaServiceObjectMulticastJpegStream::ErrorReply(TarqMessage& message, const std::string& command) {
    UtilValues reply(0, 0, kHandleNewValue);
    reply.PutValue("/interface", UtilValue(kInterface));
    reply.PutValue("/command", UtilValue(ErrorCommand(command).c_str()));
    SetReply(message, reply, command);
}

int ComPexaServiceObjectMulticastJpegStream::Request(TarqMessage& message) {
    UtilValues request = message.GetValues();
    if (!request.IsValid()) {
        m_log.Error(kRequestCode, kClass, "header is blank");
        return TarqMessage::RET_NO_REPLY;
    }
    const int session = request.GetLong("/header/session");
    const std::string command = request.GetText("/command");
    // This only logs. The rate map lookup below decides whether the request is refused.
    if (session == -1) {
        m_log.Error(kRequestCode, kClass, "sessionNum is -1");
        if (const int id = request.GetId("/header/session"); id >= 0)
            m_log.LogValue(kLogError, kRequestCode, kClass, "id is", id);
    }
    // The order is m_mutex first, then the map's mutex, as in AddSession and DeleteSession. Taking
    // them the other way round elsewhere could deadlock.
    BaseLock lock(m_mutex);
    if (!lock.Lock(kRequestCode, m_log, kClass)) {
        ErrorReply(message, command);
        return TarqMessage::RET_ERROR;
    }
    base_container::ScopedLock map(m_rateMap.GetContainerMutex(), kMapCode);
    if (!map.Locked() || !m_rateMap.Entries().count(session)) {
        m_log.LogValue(kLogError, kRequestCode, kClass, "no framerate map", session);
        ErrorReply(message, command);
        return TarqMessage::RET_ERROR;
    }
    auto& rates = m_rateMap.Entries();
    UtilValues reply(0, 0, kHandleNewValue);
    reply.PutValue("/interface", UtilValue(kInterface));
    const bool rateGiven = request.GetId("/param/rate") >= 0;
    const int rate = static_cast<int>(request.GetLong("/param/rate"));
    if (command == "START") {
        if (request.GetId("/param/node") >= 0) m_nodeName = request.GetText("/param/node");
        rates[session] = rate;
        resetStream();
        reply.PutValue("/command", UtilValue("OK.START"));
        reply.PutValue("/param/rate", UtilValue(rate));
    } else if (command == "STOP") {
        // The entry stays at 0 instead of being erased, so the session remains bound and can send
        // START again. It still receives frames while another session keeps the stream running.
        rates[session] = 0;
        resetStream();
        reply.PutValue("/command", UtilValue("OK.STOP"));
    } else if (command == "SET") {
        if (rateGiven) {
            rates[session] = rate;
            resetStream();
        }
        if (request.GetId("/param/rec") >= 0) {
            m_recMark = request.GetBool("/param/rec");
            // The session is noted for rec false as well, so the last one to set the mark is the
            // one whose leaving clears it.
            m_recSession = session;
        }
        if (request.GetId("/param/alarm") >= 0) m_alarmText = request.GetText("/param/alarm");
        reply.PutValue("/command", UtilValue("OK.SET"));
    }
    SetReply(message, reply, command);
    return TarqMessage::RET_OK;
}

// Membership changes only at the edge to or from 0. Going from 0 to 5 joins, from 5 to 15 only
// updates m_rate, and from 15 to 0 leaves.
void ComPexaServiceObjectMulticastJpegStream::resetStream() {
    int rate = 0;
    {
        base_container::ScopedLock map(m_rateMap.GetContainerMutex(), kMapCode);
        if (!map.Locked()) return;
        rate = ServedRate(m_rateMap.Entries());
    }
    if (rate == m_rate) return;
    if (rate == 0)
        stopStream();
    else if (m_rate == 0)
        startStream(rate);
    m_rate = rate;
}

void ComPexaServiceObjectMulticastJpegStream::startStream(int rate) {
    m_timeoutMs = TimeoutMs(rate);
    // The periodic thread is started once and keeps running after stopStream, when its calls find
    // nothing wanted. A failed start leaves the flag false, so the next startStream tries again.
    if (!m_threadStarted) m_threadStarted = m_thread.Start(kSuperviseKind, true, kPeriodMs, kPeriodMs);
    m_wanted = true;
    // The caller holds m_mutex, and ThreadCall reads m_wanted under it, so the woken call cannot
    // see the state from before this change.
    m_thread.Restart(true, kJoinKind, -1);
}

void ComPexaServiceObjectMulticastJpegStream::stopStream() {
    m_wanted = false;
    m_thread.Restart(true, kLeaveKind, -1);
}

void ComPexaServiceObjectMulticastJpegStream::Receive(const BaseMemoryBlock& datagram, BaseMemoryBlock sender) {
    const uint8_t* bytes = sender.GetData();
    const std::optional<platform::SocketAddress> from =
        bytes ? platform::FromWinsockAddress(std::span<const uint8_t>(bytes, static_cast<size_t>(sender.GetSize())))
              : std::nullopt;
    // A sender block that is missing or does not parse is refused like a foreign address.
    if (!from || static_cast<int64_t>(from->ip) != m_unitAddress) {
        const uint32_t count = ++m_strayCount;
        // The remainder is 1 for counts 1, 1001, 2001 and so on, which keeps a steady foreign
        // sender from flooding the log.
        if (count % kStrayLogEvery == 1) {
            const std::string text = "datagram of another sender refused: " + (from ? platform::FormatIPv4(from->ip) : "?");
            m_log.Warn(kStrayCode, kClass, text.c_str(), static_cast<int>(count));
        }
        return;
    }
    // The push has to come before the flag is tested. processPackets clears the flag and then
    // drains, so a datagram that finds the flag still set is already in the queue for that drain.
    m_recvBuffer.Push(datagram);
    // One wake per batch: a wake already due is not put off by the datagrams behind it.
    if (!m_wakePending.exchange(true)) m_thread.Restart(false, kDatagramKind, kDatagramWakeMs);
}

bool ComPexaServiceObjectMulticastJpegStream::ThreadCall(int kind) {
    bool wanted = false;
    std::string ip;
    int port = 0;
    int timeoutMs = 0;
    {
        // The settings are copied under the lock and used after it is released, so joining,
        // assembling and sending do not hold up requests.
        BaseLock lock(m_mutex);
        if (!lock.Lock(kThreadCallCode, m_log, kClass)) return false;
        wanted = m_wanted;
        ip = m_multicastIp;
        port = m_multicastPort;
        timeoutMs = m_timeoutMs;
        m_noticeNode = m_nodeName;
        m_assembler.SetHeaderMode(m_headerMode);
    }
    // The comparison runs for every kind of call, so a join that failed is tried again at the next
    // one, at the latest by the periodic supervision.
    if (wanted && !m_joined)
        m_joined = startMulticast(ip, port);
    else if (!wanted && m_joined)
        m_joined = !stopMulticast();
    if (m_joined) {
        if (kind == kSuperviseKind && checkTimeout(timeoutMs)) {
            stopMulticast();
            // m_wanted is untouched, so the next call finds the stream wanted but not joined and
            // joins afresh.
            m_joined = false;
            return true;
        }
        if (kind == kSuperviseKind || kind == kDatagramKind) {
            processPackets();
            assembleFrames();
        }
    } else if (wanted && kind == kSuperviseKind) {
        // While joining keeps failing no datagram can arrive, yet the sessions still need the
        // blank message. The result is ignored because there is no group to leave.
        checkTimeout(timeoutMs);
    }
    return true;
}

bool ComPexaServiceObjectMulticastJpegStream::startMulticast(const std::string& ip, int port) {
    // Packets and sequence numbers from an earlier membership must not be matched with the new
    // stream. A m_lastFrameSeq of 0 means there is no frame to compare with, so the first one logs
    // no gap.
    m_assembler.Reset();
    m_lastFrameSeq = 0;
    return m_transport.InitMulticast(BaseString(ip.c_str()), port);
}

bool ComPexaServiceObjectMulticastJpegStream::stopMulticast() { return m_transport.CloseSocket(); }

void ComPexaServiceObjectMulticastJpegStream::processPackets() {
    // Clearing the flag before draining means a datagram pushed during the drain arms a new wake.
    // Cleared afterwards, one pushed just after the last Take could be left without a wake.
    m_wakePending = false;
    m_assembler.BeginBatch();
    for (BaseMemoryBlock datagram; m_recvBuffer.Take(datagram);) {
        m_noDataSeconds = 0;
        m_assembler.Add(datagram);
    }
}

void ComPexaServiceObjectMulticastJpegStream::assembleFrames() {
    // Every frame the batch completed goes out now; one left for a later batch could age out.
    while (std::optional<ComPexaMulticastFrameAssembler::Frame> frame = m_assembler.Assemble()) {
        sendData(*frame);
        // The cast wraps the 16-bit sequence, so 0 is expected after 65535. If the last frame
        // ended at 120 and this one begins at 124, 121 is logged as the first missing number.
        if (m_lastFrameSeq != 0 && frame->first != static_cast<uint16_t>(m_lastFrameSeq + 1))
            m_lostPacketLog.LogValue(kLogDebug, kFrameCode, kClass, "lost frame",
                                     static_cast<uint16_t>(m_lastFrameSeq + 1));
        m_lastFrameSeq = frame->last;
        // The notice goes out for the first frame ever and for the first one after a reported
        // loss, not for each frame.
        if (m_disconnectReported || !m_foundOnce) {
            m_log.LogValue2(kLogInfo, kFrameCode, "/string/service/com/found", "Found", 0,
                            m_noticeNode.c_str(), kLivePoint);
            m_disconnectReported = false;
        }
        m_foundOnce = true;
    }
}

void ComPexaServiceObjectMulticastJpegStream::sendData(ComPexaMulticastFrameAssembler::Frame& frame) {
    std::vector<BaseMemoryBlock>& payloads = frame.payloads;
    int64_t size = 0;
    for (BaseMemoryBlock& payload : payloads) {
        if (payload.GetSize() <= 0) {
            m_log.LogValue(kLogError, kSendDataCode, kClass, "m_dataBlocks get data error", frame.first);
            return;
        }
        size += payload.GetSize();
    }
    // The sum of the payloads must equal the size announced in the first one. Payloads of 1400,
    // 1400 and 600 bytes pass only if 3400 was given; otherwise the frame is dropped whole.
    if (size != ComPexaMulticastFrameAssembler::GivenSize(payloads.front().GetData(), payloads.front().GetSize())) {
        m_log.LogValue(kLogError, kSendDataCode, kClass, "jpeg size error", static_cast<int>(size));
        return;
    }
    TarqMessage message(0, 0, kHandleReference);
    // The text-packet layer sends at most MAX_DATA_LIST blocks of a list: a frame of more
    // packets goes as one block.
    if (static_cast<int>(payloads.size()) > TarqTransportSocket::MAX_DATA_LIST) {
        // An oversized frame asks for 0 bytes, so its size is never narrowed to int for the
        // allocation. The next test then refuses it, along with a failed or too small allocation.
        BaseMemoryBlock whole(static_cast<int>(size > kMaxFrameSize ? 0 : size), 0, kHandleReference);
        if (size > kMaxFrameSize || whole.GetTop() == nullptr || whole.GetCapacity() < size) {
            m_log.LogValue(kLogError, kSendDataCode, kClass, "jpeg size over", static_cast<int>(size));
            return;
        }
        int at = 0;
        for (BaseMemoryBlock& payload : payloads) {
            // Payloads are laid end to end: sizes 1400, 1400 and 600 go to offsets 0, 1400 and
            // 2800. The offset ends at the total already checked against the capacity.
            std::memcpy(whole.GetTop() + at, payload.GetData(), static_cast<size_t>(payload.GetSize()));
            at += payload.GetSize();
        }
        whole.SetData(nullptr, at);
        message.SetData(whole);
    } else {
        for (BaseMemoryBlock& payload : payloads) message.AddDataList(payload);
    }
    UtilValues values = message.GetValues();
    values.PutValue("/interface", UtilValue(kInterface));
    values.PutValue("/command", UtilValue("DATA"));
    const BaseString time = BaseTime().GetString(kTimeMode);
    values.PutValue("/param/time", UtilValue(time.GetStringPtr() ? time.GetStringPtr() : ""));
    values.PutValue("/data/length", UtilValue(static_cast<int>(size)));
    message.SetType(TarqMessage::TYPE_FRAME_DATA);
    std::vector<TarqServerSession> sessions;
    {
        BaseLock lock(m_mutex);
        if (!lock.Lock(kSendDataCode, m_log, kClass)) return;
        if (!m_cameraName.empty()) values.PutValue("/param/camera", UtilValue(m_cameraName.c_str()));
        if (!m_positionText.empty()) values.PutValue("/param/position", UtilValue(m_positionText.c_str()));
        // Like the other optional entries, the mark is left out when it is not set, so false is
        // never sent.
        if (m_recMark) values.PutValue("/param/rec", UtilValue(true));
        if (!m_alarmText.empty()) values.PutValue("/param/alarm", UtilValue(m_alarmText.c_str()));
        // The list is a snapshot: a session bound after this point gets its first frame with the
        // next one sent.
        sessions = BoundSessions();
    }
    SendTo(sessions, message);
}

bool ComPexaServiceObjectMulticastJpegStream::checkTimeout(int timeoutMs) {
    // At rate 5 the limit is 10000 ms, so the tenth call in a row without a datagram reports the
    // loss; at rate -10 it is the twentieth. processPackets sets the count back to 0 for each
    // datagram.
    if (++m_noDataSeconds < timeoutMs / 1000) return false;
    TarqMessage message(0, 0, kHandleReference);
    UtilValues values = message.GetValues();
    values.PutValue("/interface", UtilValue(kInterface));
    values.PutValue("/command", UtilValue("DATA"));
    values.PutValue("/param/blank", UtilValue(true));
    values.PutValue("/param/error", UtilValue(m_foundOnce ? "Disconnect" : "Not found"));
    message.SetType(TarqMessage::TYPE_DEVICE);
    // The blank message repeats for as long as the silence lasts, but the event log gets one
    // notice per outage. assembleFrames clears the flag when a frame is completed again.
    if (!m_disconnectReported) {
        if (m_foundOnce)
            m_log.LogValue2(kLogWarn, kTimeoutCode, "/string/service/com/disconnect", "Disconnect", 0,
                            m_noticeNode.c_str(), kLivePoint);
        else
            m_log.LogValue2(kLogWarn, kTimeoutCode, "/string/service/com/notFound", "Not found", 0,
                            m_noticeNode.c_str(), kLivePoint);
        m_disconnectReported = true;
    }
    m_noDataSeconds = 0;
    std::vector<TarqServerSession> sessions;
    {
        BaseLock lock(m_mutex);
        // The stream counts as lost even if the sessions cannot be read, so the caller still
        // leaves the group and joins again.
        if (!lock.Lock(kTimeoutCode, m_log, kClass)) return true;
        sessions = BoundSessions();
    }
    SendTo(sessions, message);
    return true;
}
