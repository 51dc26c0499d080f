#include "framework/transport/TarqTransportSocketSsp.h"

#include <algorithm>
#include <cstdlib>
#include <list>
#include <memory>
#include <new>
#include <string>

#include "framework/base/BaseLock.h"
#include "framework/base/ThreadTraceScope.h"
#include "framework/base/UtilSystemInfo.h"
#include "framework/transport/TarqCaptureText.h"
#include "framework/transport/TarqClientSessionManager.h"
#include "framework/transport/TarqServerSessionManager.h"
#include "framework/transport/TarqTransportLockSites.h"
#include "framework/transport/TarqTransportSocketTcpWin.h"
#include "framework/values/UtilValue.h"
#include "platform/Clock.h"

using namespace tarq_transport;

namespace {

// Site codes of the locks and log entries.
constexpr int kEndCode = 7;
constexpr int kRecvCode = 20;
constexpr int kResetCode = 32;

// A queue that would hold more entries is emptied whole.
constexpr int kQueueLimit = 128;
// With this many frames waiting, four are dropped before the next is sent.
constexpr int kThinLimit = 9;
// The inner transport may read while at most this many received blocks wait.
constexpr int kReadLimit = 4;
// Blocks are moved to the reader while it holds at most this many.
constexpr int kReaderBlocks = 8;
// Reader runs in one parse call before the next call is asked for.
constexpr int kRunsPerCall = 16;

// Thread kinds of ThreadCall.
constexpr int kParseKind = 1;
constexpr int kSendKind = 2;
constexpr int kSendCtrlKind = 4;
constexpr int kSendDataKind = 5;

// Kinds of the client-session manager's share threads.
constexpr int kClientRecv = 0;
constexpr int kClientSend = 1;
constexpr int kServerRecv = 2;
constexpr int kServerSend = 3;

bool OwnParser(int mode) { return mode == 0 || mode == 3 || mode == 4; }
bool OwnSender(int mode) { return mode == 0 || mode == 2 || mode == 4; }
bool ShareParser(int mode) { return mode == 1 || mode == 2; }
bool ShareSender(int mode) { return mode == 1 || mode == 3 || mode == 4; }

// atol's reading of a session-number text, clamped to int.
int NumberOf(const char* text) {
    if (!text) return 0;
    const long long value = std::strtoll(text, nullptr, 10);
    return value > 2147483647LL        ? 2147483647
           : value < -2147483647LL - 1 ? -2147483647 - 1
                                       : static_cast<int>(value);
}

// The tag of a frame's header block written for every mode-4 connection that sends the frame.
constexpr int kSharedHeaderTag = -0x5350;

// Results of one turn of the send loop.
enum Turn { kSent, kEmpty, kBusy, kFailed };

}  // namespace

TarqTransportSocketSsp::TarqTransportSocketSsp(int) {}

TarqTransportSocketSsp::~TarqTransportSocketSsp() { end(); }

TarqTransportSocket* TarqTransportSocketSsp::NewInstance(int argument) {
    TarqTransportSocketSsp* body = new (std::nothrow) TarqTransportSocketSsp(argument);
    if (body) body->init(argument);
    return body;
}

TarqTransportSocket* TarqTransportSocketSsp::CloneInstance() {
    return new (std::nothrow) TarqTransportSocketSsp(0);
}

bool TarqTransportSocketSsp::ReInit(int argument) { return init(argument); }

bool TarqTransportSocketSsp::init(int argument) {
    m_log.SetName("TarqTransportSocketSsp");
    ThreadTraceScope scope(m_log, "TarqTransportSocketSsp::init(%d)", argument);
    if (argument != 0) m_useShare = argument;
    UtilSystemInfo info;
    m_useShare = info.GetConfValue("TarqTransportSocketSsp.useShare", m_useShare, 0, 4);
    if (OwnParser(m_useShare) && m_parserThread.IsNull()) {
        m_parserThread.Assign(BaseThread(0, 0, kHandleReference));
        m_parserThread.SetOwner(this, "TarqTransportSocketSsp.m_parserThread");
        m_parserThread.SetPriority(info.GetConfValue("TarqTransportSocketSsp.parserThreadPriority", 5, 1, 6) -
                                   3);
    }
    if (OwnSender(m_useShare) && m_sendThread.IsNull()) {
        m_sendThread.Assign(BaseThread(0, 0, kHandleReference));
        m_sendThread.SetOwner(this, "TarqTransportSocketSsp.m_sendThread");
        m_sendThread.SetPriority(info.GetConfValue("TarqTransportSocketSsp.sendThreadPriority", 4, 1, 6) - 3);
    }
    m_captureLog.SetName("capture");
    m_encodeTime.SetName("TarqTransportSocketSsp.sspEncodeTime");
    m_decodeTime.SetName("TarqTransportSocketSsp.sspDecodeTime");
    if (m_resumeMessage.IsNull()) m_resumeMessage.Assign(TarqMessage(0, 0, kHandleReference));
    m_resumeMessage.SetType(TarqMessage::TYPE_RECV_READY);
    m_reader.SetLog(m_log);
    m_reader.SetKeepRawHeader(m_requestHeader || m_captureLog.GetLevel() >= kLogDebug);
    if (m_socket.IsNull())
        m_socket.Assign(TarqTransportSocket(0, TarqTransportSocket::TYPE_TCP, kHandleReference));
    m_inner = dynamic_cast<TarqTransportSocketTcpWin*>(TarqTransportSocketBody::Of(m_socket));
    m_socket.SetClient(this, 0);
    return true;
}

bool TarqTransportSocketSsp::end() {
    ThreadTraceScope scope(m_log, "TarqTransportSocketSsp::end()");
    m_exit = true;
    // The inner transport calls back into this layer from its event thread: it stops first.
    m_socket.Exit();
    for (BaseThread* thread : {&m_parserThread, &m_sendThread}) {
        thread->Suspend();
        thread->Exit();
    }
    // A call that runs now may hand this object to the other share thread before it sees the
    // exit flag; the second round takes that back.
    TarqClientSessionManager threads;
    for (int round = 0; round < 2; ++round) {
        if (ShareParser(m_useShare)) threads.DeleteThreadClient(this, m_parserShare);
        if (ShareSender(m_useShare)) threads.DeleteThreadClient(this, m_senderShare);
    }
    {
        // A run that holds the lock finishes before the members go.
        BaseLock lock(m_mutex);
        lock.Lock(kEndCode, m_log, "end");
    }
    m_inner = nullptr;
    m_socket.Release();
    return true;
}

bool TarqTransportSocketSsp::ThreadCall(int kind) {
    switch (kind) {
        case kParseKind:
            return parthMemory();
        case kSendKind:
        case kSendCtrlKind:
            // Cleared before the queues are looked at: a packet queued after this asks again.
            m_sendRequested[0] = false;
            return sendLoop(true, kind == kSendKind);
        case kSendDataKind:
            m_sendRequested[1] = false;
            return sendLoop(false, true);
        default:
            return false;
    }
}

bool TarqTransportSocketSsp::Exit() {
    ThreadTraceScope scope(m_log, "TarqTransportSocketSsp::Exit()");
    m_exit = true;
    m_socket.Exit();
    TarqTransportSocket self(0, 0, kHandleNull);
    BaseLock lock(m_mutex);
    if (!lock.Lock(kEndCode, m_log, "Exit")) return true;
    m_session.Release();
    self.Assign(m_self);
    m_self.Release();
    lock.Unlock();
    return true;
}

bool TarqTransportSocketSsp::SetClient(BaseMessagingObject* client, int argument) {
    ThreadTraceScope scope(m_log, "TarqTransportSocketSsp::SetClient()");
    m_clientArgument = argument;
    m_client = client;
    m_socket.SetClient(this, 0);
    return true;
}

bool TarqTransportSocketSsp::SetSocket(platform::Socket socket) {
    ThreadTraceScope scope(m_log, "TarqTransportSocketSsp::SetSocket(%d)", socket.Descriptor());
    BaseLock lock(m_mutex);
    if (!lock.Lock(kSetSocketCode, m_log, "SetSocket")) return false;
    TarqTransportSocketBody* inner = TarqTransportSocketBody::Of(m_socket);
    if (!inner) return false;
    m_socket.SetClient(this, 0);
    m_self.Assign(GetHandle());
    TarqClientSessionManager manager;
    if (ShareParser(m_useShare)) m_parserShare = manager.GetThreadNum(kServerRecv);
    if (ShareSender(m_useShare)) m_senderShare = manager.GetThreadNum(kServerSend);
    m_active = true;
    if (inner->SetSocket(std::move(socket))) return true;
    // Nothing will tear this connection down: the layer no longer keeps itself alive.
    m_active = false;
    m_self.Release();
    return false;
}

bool TarqTransportSocketSsp::InitSocket(const BaseString& host, int port, int id) {
    ThreadTraceScope scope(m_log, "TarqTransportSocketSsp::InitSocket(%s,%d,%d)",
                           host.GetStringPtr() ? host.GetStringPtr() : "", port, id);
    BaseLock lock(m_mutex);
    if (!lock.Lock(kInitSocketCode, m_log, "InitSocket")) return false;
    TarqClientSessionManager manager;
    if (ShareParser(m_useShare)) m_parserShare = manager.GetThreadNum(kClientRecv);
    if (ShareSender(m_useShare)) m_senderShare = manager.GetThreadNum(kClientSend);
    m_sessionNumber = id;
    ResetBuffer();
    m_readAllowed = true;
    m_active = true;
    return m_socket.InitSocket(host, port, id);
}

bool TarqTransportSocketSsp::Start() {
    ThreadTraceScope scope(m_log, "TarqTransportSocketSsp::Start()");
    return m_socket.Start();
}

bool TarqTransportSocketSsp::CloseSocket() {
    ThreadTraceScope scope(m_log, "TarqTransportSocketSsp::CloseSocket()");
    m_active = false;
    // Control packets already queued (a STOP before a change of peer) still go out on this
    // connection; frames waiting are dropped with it.
    sendLoop(true, false);
    return m_socket.CloseSocket();
}

bool TarqTransportSocketSsp::SetRequestHeaderData(int flag) {
    m_requestHeader = flag != 0;
    BaseLock lock(m_mutex);
    if (lock.Lock(kSetSocketCode)) m_reader.SetKeepRawHeader(m_requestHeader || m_captureLog.GetLevel() >= kLogDebug);
    return true;
}

bool TarqTransportSocketSsp::GetPeerAddress(platform::SocketAddress& address) const {
    const TarqTransportSocketBody* inner = TarqTransportSocketBody::Of(m_socket);
    return inner && inner->GetPeerAddress(address);
}

bool TarqTransportSocketSsp::ClearQueue(BaseObjetListLock<TarqMessage>& queue, int code,
                                        const char* timeoutText) {
    BaseLock list(queue.GetOuterMutex());
    if (!list.Lock(code, m_log, "ResetBuffer", timeoutText)) return false;
    return queue.Clear();
}

bool TarqTransportSocketSsp::ResetBuffer() {
    ThreadTraceScope scope(m_log, "TarqTransportSocketSsp::ResetBuffer()");
    ClearQueue(m_sendBuffer, kResetCode, "m_sendBuffer lock timeout");
    ClearQueue(m_sendDataBuffer, kResetCode, "m_sendDataBuffer lock timeout");
    {
        BaseLock list(m_recvBuffer.GetOuterMutex());
        if (list.Lock(kResetCode, m_log, "ResetBuffer", "m_recvBuffer lock timeout")) m_recvBuffer.Clear();
    }
    BaseLock lock(m_mutex);
    if (lock.Lock(kResetCode, m_log, "ResetBuffer", "m_recvBufferIn lock timeout")) m_reader.Clear();
    return true;
}

int TarqTransportSocketSsp::GetQueuedCount(bool data) {
    return (data ? m_sendDataBuffer : m_sendBuffer).GetSize();
}

// ---- receiving ----

void TarqTransportSocketSsp::requestRecvThread() {
    if (m_exit) return;
    // One wake until the run starts: the run takes every block appended before it clears the
    // flag, and a block appended after that asks again.
    if (m_parseRequested.exchange(true)) return;
    const bool woken = OwnParser(m_useShare)
                           ? m_parserThread.Start(kParseKind, false, 0, -1)
                           : TarqClientSessionManager().AddThreadClient(kParseKind, this, m_parserShare);
    // A wake that failed (a lock time-out) is asked for again by the next block.
    if (!woken) m_parseRequested = false;
}

int TarqTransportSocketSsp::Recv(TarqMessage& message, int) {
    ThreadTraceScope scope(m_log, "TarqTransportSocketSsp::Recv()");
    if (m_exit || m_closing) return 0;
    const int type = message.GetType();
    if (type == TarqMessage::TYPE_WRITE_READY) {
        requestSendThread(false);
        if (m_useShare == 4) requestSendThread(true);
        return 1;
    }
    BaseLock list(m_recvBuffer.GetOuterMutex());
    if (!list.Lock(kRecvCode, m_log, "m_recvBuffer timeout", "ReadEvent")) return -1;
    if (type == TarqMessage::TYPE_FLOW_QUERY) {
        if (m_recvBuffer.GetSize() > kReadLimit) {
            // Cleared under the list lock, so that the parser's move sees it and resumes.
            m_readAllowed = false;
            list.Unlock();
            requestRecvThread();
            return -1;
        }
        m_readAllowed = true;
        return 1;
    }
    m_recvBuffer.InsertAt(message.GetData(), -1);
    list.Unlock();
    requestRecvThread();
    return 1;
}

int TarqTransportSocketSsp::Message(TarqMessage& message, int) {
    ThreadTraceScope scope(m_log, "TarqTransportSocketSsp::Message()");
    if (m_exit) return 2;
    if (BaseMessagingObject* client = m_client.load(std::memory_order_acquire)) {
        m_log.Debug(0, "TarqTransportSocketSsp::Message", "Message", message.GetType());
        client->Message(message, m_clientArgument);
        return 2;
    }
    const int type = message.GetType();
    if ((type == TarqMessage::TYPE_EVENT || type == TarqMessage::TYPE_LAST_REPLY) &&
        !m_closing.exchange(true))
        requestRecvThread();
    return 2;
}

bool TarqTransportSocketSsp::moveReceived() {
    bool resume = false;
    {
        BaseLock list(m_recvBuffer.GetOuterMutex());
        if (!list.Lock(kParseCode, m_log, "m_recvBuffer timeout", "parthMemory")) return false;
        // The list's own lock is held for the whole move, in place of one acquisition or more
        // for each look at the list and each block taken off it.
        BaseLock elements(m_recvBuffer.GetContainerMutex());
        if (!elements.Lock(kParseCode, m_log, "m_recvBuffer timeout", "parthMemory")) return false;
        std::list<BaseMemoryBlock*>& blocks = m_recvBuffer.Elements();
        while (!blocks.empty() && m_reader.GetBlockCount() <= kReaderBlocks) {
            const std::unique_ptr<BaseMemoryBlock> head(blocks.front());
            blocks.pop_front();
            if (!head || head->IsNull())
                m_log.Error(kParseCode, "get recv buffer error", "parthMemory");
            else
                m_reader.Adopt(*head);
            if (blocks.size() < static_cast<size_t>(kReadLimit) && !m_readAllowed) {
                m_readAllowed = true;
                resume = true;
            }
        }
    }
    if (resume) m_socket.Send(m_resumeMessage);
    return true;
}

bool TarqTransportSocketSsp::parthMemory() {
    ThreadTraceScope scope(m_log, "TarqTransportSocketSsp::parthMemory()");
    m_parseRequested = false;
    BaseLock lock(m_mutex);
    if (!lock.Lock(kParseCode, m_log, "parthMemory")) return false;
    if (m_exit) {
        m_log.Debug(kParseCode, "parthMemory", "m_exit detect");
        return false;
    }
    if (m_closing && !m_client.load(std::memory_order_acquire)) {
        if (m_tornDown.exchange(true)) return true;
        tearDown();
        // The manager's handle may be the last one: nothing of this object is touched after
        // the call, and the local handle goes last.
        TarqTransportSocket self(m_self, kHandleReference);
        m_self.Release();
        lock.Unlock();
        TarqServerSessionManager().DeleteTransportSocket(self);
        return true;
    }
    if (!m_active) {
        ResetBuffer();
        m_reader.Reset();
        return true;
    }
    // Reader runs follow each other while bytes wait, up to kRunsPerCall; then the next call
    // is asked for, so that a share thread serves its other owners in between.
    for (int run = 0; run < kRunsPerCall; ++run) {
        if (!moveReceived()) return false;
        m_decodeTime.In();
        const TarqPacketCodec::RunResult result = m_reader.Run(*this);
        m_decodeTime.Out();
        const bool more = result == TarqPacketCodec::RunResult::kMore ||
                          (result == TarqPacketCodec::RunResult::kNeedBytes && m_recvBuffer.GetSize() > 0);
        if (!more || m_exit) return true;
    }
    requestRecvThread();
    return true;
}

void TarqTransportSocketSsp::tearDown() {
    ThreadTraceScope scope(m_log, "TarqTransportSocketSsp::tearDown()");
    TarqClientSessionManager threads;
    if (ShareSender(m_useShare)) threads.DeleteThreadClient(this, m_senderShare);
    if (m_useShare == 0 || m_useShare == 2) m_sendThread.Suspend();
    if (ShareParser(m_useShare)) threads.DeleteThreadClient(this, m_parserShare);
    if (m_useShare == 0 || m_useShare == 3) m_parserThread.Suspend();
    ResetBuffer();
    m_reader.Reset();
    // The connection has ended: its socket goes now, not when the manager lets the layer go.
    m_socket.CloseSocket();
    scope.Trace("refcount =%d", GetRefCount());
    const int number = m_sessionNumber;
    if (number != -1) TarqServerSessionManager().DeleteSession(number);
    m_session.Release();
}

bool TarqTransportSocketSsp::IsActive() { return m_active; }

bool TarqTransportSocketSsp::OnPacket(TarqMessage& message) {
    if (m_exit) return false;
    if (BaseMessagingObject* client = m_client.load(std::memory_order_acquire))
        completeClient(message, client);
    else
        completeServer(message);
    return !m_exit;
}

void TarqTransportSocketSsp::capture(int code) {
    if (m_captureLog.GetLevel() <= kLogInfo) return;
    m_captureLog.Debug(code, "Recv ->", BaseString(TarqCaptureText(m_reader.GetRawHeader())));
}

bool TarqTransportSocketSsp::completeClient(TarqMessage& message, BaseMessagingObject* client) {
    UtilValues values = message.GetValues();
    bool found = true;
    const char* number = values.GetStringPtr("/header/session", &found);
    m_sessionNumber = found && number ? NumberOf(number) : -1;
    if (m_requestHeader) {
        const std::string& raw = m_reader.GetRawHeader();
        BaseMemoryBlock header(std::max(TarqPacketCodec::kHeaderBlockSize, static_cast<int>(raw.size())), 0,
                               kHandleReference);
        if (uint8_t* top = header.GetTop(); top && header.GetCapacity() >= static_cast<int>(raw.size())) {
            std::copy(raw.begin(), raw.end(), top);
            header.SetData(top, static_cast<int>(raw.size()));
            message.SetHeader(header);
        }
    }
    capture(kCompleteCode);
    const int answer = client->Recv(message, 0);
    if (answer == TarqMessage::RET_OK || answer == TarqMessage::RET_ERROR) return Send(message);
    return true;
}

bool TarqTransportSocketSsp::bindSession(TarqMessage& message) {
    TarqServerSessionManager manager;
    const TarqTransportSocket& self = m_self;
    const int wanted = NumberOf(m_reader.GetSessionText().c_str());
    if (wanted > 0) {
        TarqServerSession found = manager.GetSession(wanted, self);
        if (found.IsValid()) {
            m_session.Assign(found);
            m_sessionNumber = wanted;
            return true;
        }
    }
    int number = -1;
    TarqServerSession fresh = manager.NewSession(self, &number);
    if (!fresh.IsValid()) return false;
    m_session.Assign(fresh);
    m_sessionNumber = number;
    message.GetValues().PutValue("/header/session", UtilValue(std::to_string(number).c_str()));
    return true;
}

bool TarqTransportSocketSsp::completeServer(TarqMessage& message) {
    if (m_session.IsNull() && !bindSession(message)) {
        m_log.Error(kCompleteCode, "completePacket", "no session");
        return false;
    }
    UtilValues values = message.GetValues();
    const int own = m_sessionNumber;
    bool found = true;
    const char* text = values.GetStringPtr("/header/session", &found);
    if (!found || !text) {
        values.PutValue("/header/session", UtilValue(own));
    } else if (NumberOf(text) != own) {
        // The packet names another session: the connection's own stands.
        m_log.Error(kCompleteCode, "completePacket", "session num error", NumberOf(text));
        values.PutValue("/header/session", UtilValue(std::to_string(own).c_str()));
    }
    capture(0);
    const int answer = m_session.Recv(message);
    if (answer != TarqMessage::RET_OK && answer != TarqMessage::RET_ERROR) return true;
    if (message.GetType() != TarqMessage::TYPE_STREAM_STOP) return Send(message);
    // The reply to a stream STOP: no frame queued before it goes out after it.
    BaseLock handOff(m_handOff);
    handOff.Lock(kCompleteCode, m_log, "completePacket");
    ClearQueue(m_sendDataBuffer, kCompleteCode, "m_sendDataBuffer lock timeout");
    return Send(message);
}

// ---- sending ----

void TarqTransportSocketSsp::requestSendThread(bool data) {
    if (m_exit) return;
    // One wake until the run starts, as for the parser: the run takes every packet queued
    // before it clears the request. Mode 4 sends frames in a run of their own.
    const bool frameRun = m_useShare == 4 && data;
    std::atomic<bool>& requested = m_sendRequested[frameRun ? 1 : 0];
    if (requested.exchange(true)) return;
    TarqClientSessionManager threads;
    bool woken = false;
    switch (m_useShare) {
        case 0:
        case 2:
            woken = m_sendThread.Start(kSendKind, false, 0, -1);
            break;
        case 1:
        case 3:
            woken = threads.AddThreadClient(kSendKind, this, m_senderShare);
            break;
        default:
            woken = frameRun ? threads.AddThreadClient(kSendDataKind, this, m_senderShare)
                             : m_sendThread.Start(kSendCtrlKind, false, 0, -1);
            break;
    }
    // A wake that failed (a lock time-out) is asked for again by the next packet.
    if (!woken) requested = false;
}

BaseMemoryBlock TarqTransportSocketSsp::FrameHeader(TarqMessage& message) {
    BaseMemoryBlock shared = SharedFrameHeader(message);
    return shared.IsNull() ? shared : TarqPacketCodec::PrefixHeader(m_sessionNumber, shared, m_log);
}

BaseMemoryBlock TarqTransportSocketSsp::SharedFrameHeader(TarqMessage& message) {
    BaseMemoryBlock header = message.GetHeader();
    if (header.IsValid() && header.GetTag() == kSharedHeaderTag) return header;
    header = TarqPacketCodec::EncodeHeaderAfterPrefix(message, m_log);
    if (header.IsNull()) return header;
    header.SetTag(kSharedHeaderTag);
    // A header block of another kind stays: the frame is then encoded for each connection.
    if (message.GetHeader().IsNull()) message.SetHeader(header);
    return header;
}

bool TarqTransportSocketSsp::Send(TarqMessage& message) {
    ThreadTraceScope scope(m_log, "TarqTransportSocketSsp::Send()");
    if (m_closing || m_exit) return false;
    const int type = message.GetType();
    const bool frame = type == TarqMessage::TYPE_FRAME_DATA;
    // The packet is this connection's own message: the caller's message is only read here (but
    // for a frame in mode 4, which keeps the part of its header that every connection shares),
    // and the send threads never touch it.
    m_encodeTime.In();
    BaseMemoryBlock header = frame && m_useShare == 4
                                 ? FrameHeader(message)
                                 : TarqPacketCodec::EncodeFullHeader(message, m_sessionNumber, m_log);
    m_encodeTime.Out();
    if (header.IsNull()) {
        m_log.Error(kSendCode, "Send", "headerToMemory error");
        return false;
    }
    TarqMessage packet(0, 0, kHandleReference);
    packet.SetType(type);
    packet.SetCode(message.GetCode());
    packet.SetHeader(header);
    if (const int blocks = message.GetDataListSize(); blocks > 0) {
        for (int i = 0; i < blocks; ++i) packet.AddDataList(message.GetDataListAt(i));
    } else if (BaseMemoryBlock data = message.GetData(); data.IsValid() && data.GetSize() > 0) {
        // The payload without a data list (PayloadSize), read once.
        packet.SetData(data);
    }
    // Under the hand-off lock no send run hands a packet on meanwhile, so the packet is written
    // now or queued behind whatever waits, and a send run that starts later finds it.
    BaseLock handOff(m_handOff);
    if (!handOff.Lock(kSendCode, m_log, "Send")) return false;
    // Nothing waits before it (control messages go first) and the inner transport takes it: the
    // caller's thread hands it on, without a wake of the send thread and the hand-over to it.
    if (m_sendBuffer.GetSize() == 0 && (!frame || m_sendDataBuffer.GetSize() == 0) && InnerHasRoom()) {
        m_socket.Send(packet);
        return true;
    }
    BaseObjetListLock<TarqMessage>& queue = frame ? m_sendDataBuffer : m_sendBuffer;
    {
        BaseLock list(queue.GetOuterMutex());
        if (!list.Lock(kSendCode, m_log, "Send", "Send m_sendBuffer timeout")) return false;
        queue.InsertAt(packet, -1);
        if (queue.GetSize() > kQueueLimit) {
            queue.Clear();
            m_log.Error(kSendCode, "Send",
                        frame ? "send data buffer over flow. " : "send buffer over flow. ");
            return false;
        }
    }
    handOff.Unlock();
    requestSendThread(frame);
    return true;
}

bool TarqTransportSocketSsp::InnerHasRoom() { return m_inner && m_inner->HasRoom(); }

bool TarqTransportSocketSsp::sendLoop(bool control, bool data) {
    ThreadTraceScope scope(m_log, "TarqTransportSocketSsp::sendBuffer()");
    for (;;) {
        if (m_exit) return false;
        if (control) {
            const int turn = sendOne(m_sendBuffer, false, kSendBufferCode);
            if (turn == kSent) continue;
            if (turn == kBusy) return false;
        }
        if (!data) return true;
        const int turn = sendOne(m_sendDataBuffer, true, kSendBufferCode);
        if (turn == kSent) continue;
        return turn == kEmpty;
    }
}

// One turn: the head of the queue goes to the inner transport when it takes another message.
// Taking it out and handing it over is one step under the hand-off lock, so that the STOP purge
// sees each frame either still queued or already handed on.
int TarqTransportSocketSsp::sendOne(BaseObjetListLock<TarqMessage>& queue, bool thin, int code) {
    BaseLock handOff(m_handOff);
    if (!handOff.Lock(code, m_log, "sendBuffer")) return kFailed;
    TarqMessage packet(0, 0, kHandleNull);
    {
        BaseLock list(queue.GetOuterMutex());
        if (!list.Lock(code)) {
            m_log.Error(code, "sendBuffer", thin ? "m_sendDataBuffer timeout" : "m_sendBuffer timeout");
            return thin ? kFailed : kEmpty;
        }
        if (queue.GetSize() == 0) return kEmpty;
        if (thin && queue.GetSize() >= kThinLimit) {
            // The oldest frame and every second one after it up to the seventh.
            for (int position : {6, 4, 2, 0}) queue.RemoveAt(position);
        }
        if (!InnerHasRoom()) {
            m_log.Debug(code, "sendBuffer", "m_socket.Send busy");
            return kBusy;
        }
        packet.Assign(queue.GetAt(0));
        queue.RemoveAt(0);
    }
    if (packet.IsNull()) {
        m_log.Error(code, "sendBuffer", thin ? "m_sendDataBuffer get error" : "m_sendBuffer get error");
        return kSent;
    }
    m_socket.Send(packet);
    return kSent;
}
