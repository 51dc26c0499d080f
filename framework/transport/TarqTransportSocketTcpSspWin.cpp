/*
 * Runs one TCP connection carrying text packets, opened towards a host or adopted from an accepted
 * socket. ReadEvent puts received blocks into m_recvBuffer; a parse run moves them into m_reader,
 * whose OnPacket calls hand messages to the client or the server session, and an answer of 1 or -1
 * goes back out through Send. Send encodes and queues, and sendBuffer writes under m_mutex. Parse
 * runs hold m_parseMutex and the receive list has m_recvMutex, so a slow receiver does not stop
 * reading until the limit is reached. A close passes through the parse run too, behind the packets
 * received before it.
 */
#include "framework/transport/TarqTransportSocketTcpSspWin.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "framework/base/BaseLock.h"
#include "framework/base/ThreadTraceScope.h"
#include "framework/base/UtilSystemInfo.h"
#include "framework/transport/TarqConnectionEvent.h"
#include "framework/transport/TarqCaptureText.h"
#include "framework/transport/TarqClientSessionManager.h"
#include "framework/transport/TarqServerSessionManager.h"
#include "framework/transport/TarqSocketErrorLog.h"
#include "framework/transport/TarqTransportLockSites.h"
#include "framework/values/UtilValue.h"
#include "framework/values/UtilValues.h"
#include "platform/WinsockError.h"

using namespace tarq_transport;

namespace {

constexpr int kNoCode = 0;

// Handed to m_parseMutex, which a parse run holds for as long as the client or session handles its
// packets. Another run or Exit waiting for that lock gives up with false.
constexpr int kMutexWaitMs = 3000;
// A failed connection attempt is written at ERROR and tried again at every wait time-out.
constexpr TarqStreamEventCore::Profile kEventProfile{kTcpSspSocketErrorLevels, kLogError, true, false};
// Also the test for more input: a receive that fills the whole block makes ReadEvent go round
// again, a shorter one ends the loop.
constexpr int kReceiveBlockSize = 65536;
// Upper bound on the header bytes copied into one capture line.
constexpr size_t kCaptureBytes = 2048;
// The only value of m_useShare that selects the session manager's share threads; the other values
// from -2 to 2 all give the transport its own two threads.
constexpr int kShareMode = 1;

void LogError(BaseLog& log, int error, int siteCode) { logWsaError(log, error, siteCode, kTcpSspSocketErrorLevels); }

// A thread priority setting (1 to 6) applied minus 3; values outside -2..2 leave it as it is.
void ApplyPriority(BaseThread& thread, int setting) {
    // Setting 4 becomes 1 and is applied; setting 6, the default for the event thread, becomes 3
    // and makes no call.
    const int priority = setting - 3;
    if (priority >= -2 && priority <= 2) thread.SetPriority(priority);
}

}  // namespace

using tarq_transport::IsConnectionLoss;
using tarq_transport::NewEvent;

// m_session starts as a null handle, unlike its neighbours, because completePacket takes a null
// session as the sign that an accepted connection has had no packet served yet.
TarqTransportSocketTcpSspWin::TarqTransportSocketTcpSspWin(int)
    : TarqStreamEventCore(m_log, m_log, kEventProfile),
      m_parseMutex(kMutexWaitMs),
      m_log(0, 0, kHandleNewValue),
      m_captureLog(0, 0, kHandleNewValue),
      m_session(0, 0, kHandleNull),
      m_sendIn(0, 0, kHandleNewValue),
      m_sendOut(0, 0, kHandleNewValue),
      m_decodeTime(0, 0, kHandleNewValue),
      m_sendThread(0, 0, kHandleNewValue),
      m_parserThread(0, 0, kHandleNewValue) {
    // Set here and not in init, so that an object from CloneInstance, which does not run init, has
    // the same framing.
    m_reader.SetFraming(TarqPacketCodec::Framing::kFused);
}

// The threads call back into this object, so end() has to stop them while the members still exist.
TarqTransportSocketTcpSspWin::~TarqTransportSocketTcpSspWin() { end(); }

// Answers null when memory runs out. The result of init needs no check, as init has no failing
// path.
TarqTransportSocket* TarqTransportSocketTcpSspWin::NewInstance(int argument) {
    auto* body = new (std::nothrow) TarqTransportSocketTcpSspWin(argument);
    if (body) body->init(argument);
    return body;
}

// The clone carries none of this object's settings: it keeps the member defaults, such as a
// receive limit of 10 and a send limit of 5, until ReInit runs init on it.
TarqTransportSocket* TarqTransportSocketTcpSspWin::CloneInstance() {
    return new (std::nothrow) TarqTransportSocketTcpSspWin(0);
}

bool TarqTransportSocketTcpSspWin::ReInit(int argument) { return init(argument); }

bool TarqTransportSocketTcpSspWin::init(int argument) {
    m_log.SetName("TarqTransportSocketTcpSspWin");
    ThreadTraceScope scope(m_log, "TarqTransportSocketTcpSspWin::init(%d)", argument);
    UtilSystemInfo info;
    // The arguments after the name are the default and the lowest and highest value.
    const int parserPriority = info.GetConfValue("TarqTransportSocketTcpSspWin.parserThreadPriority", 5, 1, 6);
    const int sendPriority = info.GetConfValue("TarqTransportSocketTcpSspWin.sendThreadPriority", 4, 1, 6);
    const int eventPriority = info.GetConfValue("TarqTransportSocketTcpSspWin.eventThreadPriority", 6, 1, 6);
    m_useShare = info.GetConfValue("TarqTransportSocketTcpSspWin.useShare", argument, -2, 2);
    m_eventWait = info.GetConfValue("TarqTransportSocketTcpSspWin.eventLoopTimeout", 5000, 0, 20000);
    m_timeoutEvent = info.GetConfValue("TarqTransportSocketTcpSspWin.timeoutEvent", 3, 0, 3);
    m_eventThread.SetOwner(this, "socket.event");
    // In share mode these two threads get no owner and no priority, since WakeParser and
    // WakeSender then go through the session manager instead.
    if (m_useShare != kShareMode) {
        m_sendThread.SetOwner(this, "socket.parser");
        m_parserThread.SetOwner(this, "socket.parser");
        ApplyPriority(m_parserThread, parserPriority);
        ApplyPriority(m_sendThread, sendPriority);
    }
    ApplyPriority(m_eventThread, eventPriority);
    // Both limits count what already waits before one more is taken, so 10 lets an eleventh block
    // in and pauses reading after it.
    m_recvLimit = static_cast<size_t>(info.GetConfValue("recvBufferNum", 10, 1, 20));
    m_sendLimit = static_cast<size_t>(info.GetConfValue("sendBufferNum", 5, 1, 20));
    m_captureLog.SetName("capture");
    m_sendIn.SetName("TarqTransportSocketTcpSspWin.sendIn");
    m_sendOut.SetName("TarqTransportSocketTcpSspWin.sendOut");
    m_decodeTime.SetName("TarqTransportSocketTcpSspWin.sspDecodeTime");
    m_reader.SetLog(m_log);
    return true;
}

// The threads stop first, so that none is still using the socket when disconnect closes it.
bool TarqTransportSocketTcpSspWin::end() {
    StopThreads();
    disconnect();
    m_eventHdl = false;
    return true;
}

TarqTransportSocket TarqTransportSocketTcpSspWin::Self() { return GetHandle(); }

bool TarqTransportSocketTcpSspWin::SetClient(BaseMessagingObject* client, int) {
    // Pairs with the acquire load in Client(), so a thread that sees the pointer also sees what
    // was written to the client before. Whether it is null decides between client side and
    // accepted side in completePacket, DeliverClose and sendBuffer, so it has to be set before the
    // connection starts.
    m_client.store(client, std::memory_order_release);
    return true;
}

bool TarqTransportSocketTcpSspWin::SetRequestHeaderData(int flag) {
    m_requestHeader = flag != 0;
    return true;
}

// Asks for a ThreadCall of kind 1, which is parthMemory. In share mode m_parserShare names the
// thread, so SetSocket or InitSocket must have fetched it before.
void TarqTransportSocketTcpSspWin::WakeParser() {
    if (m_useShare == kShareMode)
        TarqClientSessionManager().AddThreadClient(1, this, m_parserShare);
    else
        m_parserThread.Start(1, false, 0, -1);
}

// The same for kind 2, sendBuffer, on the sender's thread or on share thread m_senderShare.
void TarqTransportSocketTcpSspWin::WakeSender() {
    if (m_useShare == kShareMode)
        TarqClientSessionManager().AddThreadClient(2, this, m_senderShare);
    else
        m_sendThread.Start(2, false, 0, -1);
}

// Asked for at each socket set-up, by SetSocket and InitSocket, and not kept as a member by init.
bool TarqTransportSocketTcpSspWin::AbortiveClose() {
    return UtilSystemInfo().GetConfValue("disableTimeWait", 1, 0, 1) == 1;
}

bool TarqTransportSocketTcpSspWin::SetSocket(platform::Socket socket) {
    ThreadTraceScope scope(m_log, "TarqTransportSocketTcpSspWin::SetSocket(%d)", socket.Descriptor());
    BaseLock lock(m_mutex);
    if (!lock.Lock(kSetSocketCode, m_log, "SetSocket")) return false;
    if (!Adopt(std::move(socket), AbortiveClose())) return false;
    // Thread numbers have to be known before the first wake. Accepted connections ask with 2 and
    // 3, opened ones in InitSocket with 0 and 1.
    if (m_useShare == kShareMode) {
        TarqClientSessionManager manager;
        m_parserShare = manager.GetThreadNum(2);
        m_senderShare = manager.GetThreadNum(3);
    }
    return true;
}

bool TarqTransportSocketTcpSspWin::InitSocket(const BaseString& host, int port, int id) {
    ThreadTraceScope scope(m_log, "TarqTransportSocketTcpSspWin::InitSocket(%s,%d,%d)",
                           host.GetStringPtr() ? host.GetStringPtr() : "", port, id);
    BaseLock lock(m_mutex);
    if (!lock.Lock(kInitSocketCode, m_log, "InitSocket")) return false;
    // Both steps must succeed before the session number and the close flags are touched, so a
    // refused call leaves those of the present connection as they were.
    if (!SetUpFree(kInitSocketCode) || !Open(host, port, AbortiveClose())) return false;
    m_sessionNumber = id;
    // These flags latch once per connection. Left set from an earlier one, m_closing would make
    // CloseEvent return at once and m_closeDelivered would keep DeliverClose silent for the new
    // connection.
    m_closing = false;
    m_closePending = false;
    m_closeDelivered = false;
    if (m_useShare == kShareMode) {
        TarqClientSessionManager manager;
        m_parserShare = manager.GetThreadNum(0);
        m_senderShare = manager.GetThreadNum(1);
    }
    // The passes start before the first attempt, and the result of connect is not looked at: a
    // refused attempt is repeated by the event passes, so it does not fail this call.
    Start();
    connect();
    return true;
}

bool TarqTransportSocketTcpSspWin::Start() {
    StartPasses();
    return true;
}

bool TarqTransportSocketTcpSspWin::ThreadCall(int kind) {
    switch (kind) {
        case 0:
            return RunPasses();
        case 1:
            return parthMemory();
        case 2:
            return sendBuffer();
        case 3:
            return ReadEvent();
        default:
            return false;
    }
}

// Reads until the socket has no more, the receive limit is reached or the connection fails. True
// means the socket was drained for now; false means it stopped for another reason, such as a
// pause, a close, an error or a lock time-out.
bool TarqTransportSocketTcpSspWin::ReadEvent() {
    if (m_exit) {
        m_log.Debug(kReadEventCode, "", "exit ReadEvent");
        return false;
    }
    for (;;) {
        // The list is measured before the socket is read, so bytes are not taken off the socket
        // when there is no room for them; what is not read stays with TCP.
        size_t waiting = 0;
        {
            BaseLock list(m_recvMutex);
            if (!list.Lock(kReadEventCode, m_log, "ReadEvent", "m_recvBuffer timeout")) return false;
            waiting = m_recvBuffer.size();
        }
        if (waiting > m_recvLimit) {
            // Full: reading pauses until the parser has taken the blocks; nothing is dropped.
            m_log.LogValue(kLogWarn, kReadEventCode, "", "m_recvBuffer full", static_cast<int>(waiting));
            // The flag must be up before the parser is woken. In the other order the run could
            // empty the list and find no pause to lift, and nothing would start reading again.
            m_readPaused = true;
            WakeParser();
            return false;
        }
        BaseMemoryBlock block(kReceiveBlockSize, 0, kHandleReference);
        if (!block.IsValid() || block.GetCapacity() < kReceiveBlockSize) {
            m_log.Error(kReadEventCode, "", "BaseMemoryBlock error");
            return false;
        }
        block.SetNoLock(true);
        int64_t count = 0;
        int error = 0;
        {
            // Held for the receive alone, since closing takes the same lock; the socket is checked
            // again inside it because it may have been closed since the last turn.
            BaseLock lock(m_mutex);
            if (!lock.Lock(kReadEventCode, m_log, "ReadEvent")) return false;
            if (!m_socket.IsValid()) return false;
            count = m_socket.Recv(block.GetTop(), kReceiveBlockSize);
            // Fetched at once, still under the lock, because a later socket call on this thread
            // may replace the error.
            if (count < 0) error = platform::WSAGetLastError();
        }
        if (count < 0) {
            // Nothing more to read is the normal end. Earlier turns of the loop may have queued
            // full blocks without waking the parser, so it is woken here.
            if (error == platform::WSAEWOULDBLOCK) {
                WakeParser();
                return true;
            }
            // A lost connection is not logged here but noted in m_peerClosed; other errors are
            // logged and leave it alone. In both cases the parser still gets the blocks read
            // before.
            if (IsConnectionLoss(error))
                m_peerClosed = error;
            else
                LogError(m_log, error, kReadEventCode);
            WakeParser();
            return false;
        }
        // A receive of 0 bytes means that the peer has ended its side in order, so m_peerClosed
        // gets 0 in place of an error number.
        if (count == 0) {
            m_log.Error(kNoCode, "recv data 0", "error");
            m_peerClosed = 0;
            WakeParser();
            return false;
        }
        // Recv wrote straight into the block; this sets how many of its bytes count as content.
        block.SetData(nullptr, static_cast<int>(count));
        {
            BaseLock list(m_recvMutex);
            if (!list.Lock(kReadEventCode, m_log, "ReadEvent", "m_recvBuffer timeout")) return false;
            m_recvBuffer.emplace_back(block, kHandleReference);
        }
        // A block not filled took everything there was: the watch reports what comes next.
        if (count < kReceiveBlockSize) {
            WakeParser();
            return true;
        }
    }
}

bool TarqTransportSocketTcpSspWin::WriteEvent() {
    if (m_exit) {
        m_log.Debug(kWriteEventCode, "", "exit WriteEvent");
        return false;
    }
    // Both flags change before sendBuffer runs: with m_timeoutEvent at 2 or more it refuses to
    // write while m_sendEnable is false, and if the socket fills up again it sets m_waitWrite
    // anew, which a later reset would wipe out.
    m_sendEnable = true;
    m_waitWrite = false;
    // The rest of a message the socket could not take goes on at once on this thread.
    sendBuffer();
    return true;
}

bool TarqTransportSocketTcpSspWin::ConnectEvent() {
    m_log.Debug(kConnectEventCode, "", "ConnectEvent");
    {
        BaseLock lock(m_mutex);
        if (!lock.Lock(kConnectEventCode, m_log, "ConnectEvent")) return false;
        if (m_exit) {
            m_log.Debug(kConnectEventCode, "", "exit ConnectEvent");
            return false;
        }
        m_connected = true;
    }
    // Told outside m_mutex, so the client may call Send from its handler. The sender is woken
    // afterwards for messages that sendBuffer left in the queue while the connection was being
    // made.
    if (BaseMessagingObject* client = Client()) {
        TarqMessage event = NewEvent(TarqTransportSocket::EVENT_CONNECTED);
        client->Message(event, 0);
    }
    WakeSender();
    return true;
}

bool TarqTransportSocketTcpSspWin::CloseEvent() {
    {
        BaseLock lock(m_mutex);
        if (!lock.Lock(kCloseEventCode, m_log, "CloseEvent")) return false;
        // The first caller does the work; any later one for the same connection answers true and
        // causes no second close event.
        if (m_closing.exchange(true)) return true;
        m_log.Debug(kCloseEventCode, "", "CloseEvent");
        m_sendEnable = false;
        disconnect();
        SuspendEvents();
        if (m_useShare != kShareMode) m_sendThread.Suspend();
    }
    m_watch.Signal();
    // Set before the wake, because the woken run looks at it after its last packet. A run that
    // ended before the flag was up would deliver nothing, and no further block would come to start
    // another.
    m_closePending = true;
    WakeParser();
    return true;
}

// Called at the end of a parse run with m_parseMutex held, hence after the packets of that run.
// The exchange lets one call per connection through.
void TarqTransportSocketTcpSspWin::DeliverClose() {
    if (m_closeDelivered.exchange(true)) return;
    TarqMessage event = NewEvent(TarqTransportSocket::EVENT_CLOSED);
    if (BaseMessagingObject* client = Client()) {
        // The set-up is released before the client hears of the close: a client that opens
        // the next connection at once must not have that one's set-up cleared afterwards.
        {
            BaseLock lock(m_mutex);
            if (lock.Lock(kCloseEventCode)) m_eventHdl = false;
        }
        client->Message(event, 0);
        return;
    }
    // On the accepted side the session hears of the close first and the manager removes the
    // transport afterwards. The session is null when the peer closed before a first packet was
    // served.
    if (m_session.IsValid()) m_session.Recv(event);
    TarqServerSessionManager().DeleteTransportSocket(Self());
}

// Leaves m_closePending alone, which only CloseEvent sets, so no parse run delivers a close event
// on account of this call.
bool TarqTransportSocketTcpSspWin::CloseSocket() {
    ThreadTraceScope scope(m_log, "TarqTransportSocketTcpSspWin::CloseSocket()");
    BaseLock lock(m_mutex);
    if (!lock.Lock(kCloseSocketCode, m_log, "CloseSocket")) return false;
    SuspendEvents();
    if (m_useShare != kShareMode) m_parserThread.Suspend();
    CloseActively();
    return true;
}

bool TarqTransportSocketTcpSspWin::Exit() {
    ThreadTraceScope scope(m_log, "TarqTransportSocketTcpSspWin::Exit()");
    m_log.Debug(m_sessionNumber, "TarqTransportSocketTcpSspWin", "Exit");
    // Called without m_mutex: it waits for runs in progress, and those take m_mutex themselves, so
    // holding it here would leave each side waiting for the other.
    StopThreads();
    {
        BaseLock lock(m_mutex);
        if (!lock.Lock(kExitCode, m_log, "Exit")) return false;
        if (m_connected) disconnectActive();
    }
    // A parse run uses m_session under this lock, so the session is let go only under it. On a
    // time-out Exit answers false and the session is kept.
    BaseLock parse(m_parseMutex);
    if (!parse.Lock(kExitCode, m_log, "Exit")) return false;
    m_session.Release();
    return true;
}

// Refuses everything from now on and waits until no thread of this transport is inside it (but
// the calling one): after Exit, whoever holds the last handle may let go of it on any thread.
void TarqTransportSocketTcpSspWin::StopThreads() {
    // Raised first, so that a run which starts while the threads are being stopped turns back at
    // its own check.
    m_exit = true;
    m_sendThread.Suspend();
    m_parserThread.Suspend();
    StopEvents();
    if (m_useShare == kShareMode) {
        TarqClientSessionManager manager;
        manager.DeleteThreadClient(this, m_senderShare);
        manager.DeleteThreadClient(this, m_parserShare);
    } else {
        m_parserThread.Exit();
        m_sendThread.Exit();
    }
}

// Bytes already handed to m_reader stay there. When the receive list cannot be locked the answer
// is still true, with its blocks kept.
bool TarqTransportSocketTcpSspWin::ResetBuffer() {
    m_log.Debug(kResetBufferCode, "", "ResetBuffer");
    m_sendQueue.Reset(kResetBufferCode, m_log, "m_sendBuffer lock timeout");
    BaseLock list(m_recvMutex);
    if (!list.Lock(kResetBufferCode, m_log, "", "m_recvBuffer lock timeout")) return true;
    m_recvBuffer.clear();
    // Released before the signal, so the event thread does not meet a held list. Lifting the pause
    // is needed here as well, because the list that caused it is now empty.
    list.Unlock();
    if (m_readPaused.exchange(false)) m_watch.Signal();
    return true;
}

bool TarqTransportSocketTcpSspWin::Send(TarqMessage& message) {
    if (m_exit) return false;
    m_sendIn.In();
    UtilValues values = message.GetValues();
    // Keeps the values steady from the look at the command until the header is encoded; each way
    // out after this point unlocks them.
    if (!values.Lock(kSendCode)) {
        m_log.Error(kSendCode, "", "header.Lock() timeout");
        return false;
    }
    const char* command = values.GetStringPtr("/command");
    const bool frame = command && std::string(command) == "DATA";
    // Only "DATA" is refused, and before any encoding is done. Other commands go on into the queue
    // and wait until the socket is writable.
    if (frame && m_timeoutEvent >= 2 && !m_sendEnable) {
        values.Unlock(kSendCode);
        m_log.Debug(kSendCode, "", "Send lost ( send disable)");
        return false;
    }
    // Encoded on the caller's thread from the caller's message, which is only read.
    BaseMemoryBlock header = TarqPacketCodec::EncodeFullHeader(message, m_sessionNumber, m_log);
    values.Unlock(kSendCode);
    if (header.IsNull()) {
        m_log.Error(kSendCode, "", "headerToMemory error");
        return false;
    }
    // The queue gets a message of its own with the encoded packet as its header. The type must
    // come along, since sendBuffer looks for TYPE_LAST_REPLY in it.
    TarqMessage queued(0, 0, kHandleReference);
    queued.SetType(message.GetType());
    queued.SetCode(message.GetCode());
    queued.SetHeader(header);
    BaseMemoryBlock data = message.GetData();
    if (data.IsValid()) queued.SetData(data);
    for (int i = 0; i < message.GetDataListSize(); ++i) queued.AddDataList(message.GetDataListAt(i));
    // The oldest message not yet begun goes when the queue is full; one partly sent is completed.
    bool dropped = false;
    const int waiting = m_sendQueue.Push(queued, kSendCode, m_log, "Send m_sendBuffer timeout", m_sendLimit, &dropped);
    if (waiting < 0) return false;
    if (dropped) m_log.LogValue(kLogWarn, kSendCode, "", "m_sendBuffer full", waiting);
    // Nothing waits before it and nothing is being written: the caller's thread writes it; the
    // send thread is woken for a backlog only.
    if (waiting == 0)
        sendBuffer();
    else
        WakeSender();
    // True says that the message was queued. The result of a write on this thread is not passed
    // on.
    return true;
}

// Reached from Send, WriteEvent and ThreadCall kind 2. Holding m_mutex for the whole run keeps two
// threads from mixing the bytes of their packets. True is answered only when the socket blocked
// and the rest waits for WriteEvent.
bool TarqTransportSocketTcpSspWin::sendBuffer() {
    bool lastReply = false;
    bool result = false;
    {
        BaseLock lock(m_mutex);
        if (!lock.Lock(kSendBufferCode, m_log, "sendBuffer")) return false;
        if (m_timeoutEvent >= 2 && !m_sendEnable) {
            m_log.Debug(kSendBufferCode, "", "m_sendEnable is false");
            return false;
        }
        // Queued messages simply stay while the connection is being made; ConnectEvent wakes the
        // sender for them.
        if (m_connecting || m_exit) return false;
        if (!m_connected) {
            if (!connect()) {
                m_log.Debug(kSendBufferCode, "", "connect error");
                return false;
            }
            // An attempt that is under way is no error, but nothing can be written yet.
            if (!m_connected) return false;
        }
        for (;;) {
            TarqStreamSendQueue::Outcome outcome = m_sendQueue.WriteHead(m_socket, m_log, m_log, kSendBufferCode);
            if (outcome.write == TarqStreamSendQueue::Write::kEmpty || outcome.write == TarqStreamSendQueue::Write::kDropped)
                break;
            if (outcome.write == TarqStreamSendQueue::Write::kBlocked) {
                // The message keeps its place and its count until the socket is writable.
                if (m_timeoutEvent >= 2) m_sendEnable = false;
                // Has to be set before UpdateInterest, which brings the watch into line with it;
                // WriteEvent then clears it and carries on.
                m_waitWrite = true;
                UpdateInterest();
                result = true;
                break;
            }
            const int error = outcome.error;
            if (error != 0) {
                LogError(m_log, error, kSendBufferCode);
                // CloseEvent locks m_mutex again on this same thread, so the mutex must allow
                // nested locking. After other errors the loop goes on with the next message.
                if (error == platform::WSAENOTCONN) {
                    CloseEvent();
                    m_log.Debug(kSendBufferCode, "", "not connect");
                    break;
                }
            } else {
                m_sendOut.In();
                Capture("Send <-", outcome.message.GetHeader(), kSendBufferCode);
            }
            if (outcome.message.GetType() == TarqMessage::TYPE_LAST_REPLY) lastReply = true;
        }
    }
    // The last reply of a connection ends it: the manager removes the transport and the session
    // (outside this transport's lock, which the manager's calls into it take).
    if (lastReply && !Client()) {
        TarqServerSessionManager manager;
        manager.DeleteTransportSocket(Self());
        manager.DeleteSession(m_sessionNumber);
    }
    return result;
}

// One parse run: takes the waiting blocks, cuts packets out of them, then either asks for another
// run or delivers a pending close. m_parseMutex keeps runs apart, so packets are handed on one at
// a time and in order.
bool TarqTransportSocketTcpSspWin::parthMemory() {
    BaseLock lock(m_parseMutex);
    if (!lock.Lock(kParseCode, m_log, "parthMemory")) return false;
    // Looked at after the lock is held, since Exit may have begun during the wait.
    if (m_exit) return false;
    {
        BaseLock list(m_recvMutex);
        if (!list.Lock(kParseCode, m_log, "parthMemory", "m_recvBuffer timeout")) return false;
        while (!m_recvBuffer.empty()) {
            if (m_recvBuffer.front().IsNull())
                m_log.Error(kParseCode, "parthMemory", "get recv buffer error");
            else
                m_reader.Append(m_recvBuffer.front());
            m_recvBuffer.pop_front();
        }
    }
    // The received blocks are taken: reading may go on.
    if (m_readPaused.exchange(false)) m_watch.Signal();

    // Calls OnPacket for the packets found. It runs outside m_recvMutex, so the event thread can
    // queue blocks while a client is busy with a message.
    const TarqPacketCodec::RunResult result = m_reader.Run(*this);
    // Ends this run and asks for a new one, giving up m_parseMutex in between. The close is not
    // considered yet, because packets are still to come.
    if (result == TarqPacketCodec::RunResult::kMore) {
        WakeParser();
        return true;
    }
    if (result == TarqPacketCodec::RunResult::kStopped) return false;
    // Blocks may have arrived during the run. If so, they get a run of their own and the close
    // waits for that one.
    bool more = false;
    {
        BaseLock list(m_recvMutex);
        more = list.Lock(kParseCode) && !m_recvBuffer.empty();
    }
    if (more)
        WakeParser();
    else if (m_closePending)
        DeliverClose();
    return true;
}

bool TarqTransportSocketTcpSspWin::OnPacket(TarqMessage& message) {
    if (m_exit) return false;
    m_decodeTime.Out();
    completePacket(message);
    // The result of completePacket is ignored: a reply that could not be sent does not stop
    // parsing, only Exit does.
    return !m_exit;
}

void TarqTransportSocketTcpSspWin::Capture(const char* text, const BaseMemoryBlock& constHeader, int code) {
    // Left before any text is built unless the capture log is more detailed than kLogInfo.
    if (m_captureLog.GetLevel() <= kLogInfo) return;
    BaseMemoryBlock header(constHeader, kHandleReference);
    const int size = header.GetSize();
    if (size <= 0 || !header.GetData()) return;
    // A header of 5000 bytes is cut to its first 2048, a shorter one is taken whole.
    const std::string head(reinterpret_cast<const char*>(header.GetData()),
                           std::min(static_cast<size_t>(size), kCaptureBytes));
    m_captureLog.Log(kLogDebug, code, text, TarqCaptureText(head).c_str());
}

// With a client, the packet's number is taken over and the message goes to the client; without
// one, the connection is bound to a session at its first packet and keeps that session's number.
bool TarqTransportSocketTcpSspWin::completePacket(TarqMessage& message) {
    UtilValues values = message.GetValues();
    bool present = true;
    const int packetNumber = values.GetLong("/header/session", &present);
    const bool wantHeader = m_requestHeader || m_captureLog.GetLevel() >= kLogDebug;

    if (BaseMessagingObject* client = Client()) {
        // Later sends carry this number: a connection opened with 5 uses 77 after a packet
        // numbered 77, and -1 after one without a number.
        m_sessionNumber = present ? packetNumber : -1;
        BaseMemoryBlock header =
            wantHeader ? TarqPacketCodec::EncodeFullHeader(message, present ? packetNumber : -1, m_log) : BaseMemoryBlock();
        // A header encoded for the capture log alone is not attached to the message.
        if (m_requestHeader && header.IsValid()) message.SetHeader(header);
        Capture("Recv ->", header, kCompleteCode);
        const int answer = client->Recv(message, 0);
        // The same message object goes back, with whatever changes the receiver made to it.
        return answer == 1 || answer == -1 ? Send(message) : true;
    }

    if (m_session.IsNull()) {
        TarqServerSessionManager manager;
        TarqTransportSocket self = Self();
        // Text that does not start with a number gives 0, which skips the search and leads to a
        // new session. So does a number the manager does not find.
        const int presented = std::atoi(m_reader.GetSessionText().c_str());
        if (presented > 0) {
            TarqServerSession found = manager.GetSession(presented, self);
            if (found.IsValid()) {
                m_session.Assign(found);
                m_sessionNumber = presented;
            }
        }
        if (m_session.IsNull()) {
            int number = -1;
            TarqServerSession made = manager.NewSession(self, &number);
            if (made.IsNull()) return true;  // no session: the manager logged why; nothing to answer
            m_session.Assign(made);
            m_sessionNumber = number;
        }
    } else if (present && packetNumber != m_sessionNumber) {
        // The connection's own session and number stand, whatever number the peer sends.
        m_log.LogValue(kLogError, kCompleteCode, "", "session num error", packetNumber);
    }
    // Written before the capture and the hand-over, so both show the connection's number: a packet
    // that came with 555 on connection 1001 reaches the session as 1001.
    values.PutValue("/header/session", UtilValue(std::to_string(m_sessionNumber.load()).c_str()));
    if (wantHeader) {
        BaseMemoryBlock header = TarqPacketCodec::EncodeFullHeader(message, m_sessionNumber, m_log);
        Capture("Recv ->", header, kNoCode);
    }
    const int answer = m_session.Recv(message);
    return answer == 1 || answer == -1 ? Send(message) : true;
}

bool TarqTransportSocketTcpSspWin::GetPeerAddress(platform::SocketAddress& address) const {
    return PeerAddress(address);
}
