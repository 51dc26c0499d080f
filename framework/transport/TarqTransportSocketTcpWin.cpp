/*
 * Carries messages between a client object and one Winsock stream socket, with an event thread for
 * the socket's side of the work. InitSocket, InitServer or SetSocket sets the socket up; received
 * blocks then reach the client through Recv, and connect and close notices through Message.
 * Outgoing messages enter a queue in Send and leave through sendBuffer, on the sender's thread or
 * once the socket is writable. m_mutex orders the socket use of these threads, while several flags
 * are also read without it. Flow control runs both ways: a side that answered busy later sends a
 * ready message.
 */
#include "framework/transport/TarqTransportSocketTcpWin.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "framework/base/BaseLock.h"
#include "framework/base/BaseMemoryBlock.h"
#include "framework/base/ThreadTraceScope.h"
#include "framework/base/UtilSystemInfo.h"
#include "framework/transport/TarqConnectionEvent.h"
#include "framework/transport/TarqCaptureText.h"
#include "framework/transport/TarqSocketErrorLog.h"
#include "framework/transport/TarqTransportLockSites.h"
#include "platform/WinsockError.h"

using namespace tarq_transport;

namespace {

// A failed connection attempt is written at WARN; one that timed out connects again at once.
constexpr TarqStreamEventCore::Profile kEventProfile{kTcpSocketErrorLevels, kLogWarn, false, true};

// Serves both as the socket buffer size InitServer asks for and as the smallest block ReadEvent
// accepts for a receive.
constexpr int kReceiveBlockSize = 65536;
// With 16 messages queued HasRoom answers busy; with 15 there is room again, and sendBuffer uses
// the same limit to decide when to say so.
constexpr int kSendBusyCount = 16;
constexpr size_t kCaptureBytes = 2048;

// Returns at most limit bytes, and an empty string for a block without data. The length is passed
// explicitly, so zero bytes inside the block do not cut the text short.
std::string BlockText(BaseMemoryBlock& block, size_t limit) {
    const int size = block.GetSize();
    if (size <= 0 || !block.GetData()) return {};
    return std::string(reinterpret_cast<const char*>(block.GetData()), std::min(static_cast<size_t>(size), limit));
}

}  // namespace

using tarq_transport::IsConnectionLoss;
using tarq_transport::NewEvent;

// The base is constructed before the members, so the logs handed to it do not exist yet: its
// constructor may keep them but must not write to them. The argument is ignored here; init does
// the set-up.
TarqTransportSocketTcpWin::TarqTransportSocketTcpWin(int)
    : TarqStreamEventCore(m_log, m_socketLog, kEventProfile),
      m_log(0, 0, kHandleNewValue),
      m_captureLog(0, 0, kHandleNewValue),
      m_socketLog(0, 0, kHandleNewValue),
      m_recvCheckMessage(0, 0, kHandleReference),
      m_sendReadyMessage(0, 0, kHandleReference),
      recvBufTime(0, 0, kHandleNewValue) {}

TarqTransportSocketTcpWin::~TarqTransportSocketTcpWin() { end(); }

// Returns null when memory runs out. The result comes from a plain new, so the caller has to see
// to its release.
TarqTransportSocket* TarqTransportSocketTcpWin::NewInstance(int argument) {
    auto* body = new (std::nothrow) TarqTransportSocketTcpWin(argument);
    if (body) body->init(argument);
    return body;
}

// The new object takes over no socket, client or settings from this one, and init has not run on
// it; ReInit does that.
TarqTransportSocket* TarqTransportSocketTcpWin::CloneInstance() {
    return new (std::nothrow) TarqTransportSocketTcpWin(0);
}

bool TarqTransportSocketTcpWin::ReInit(int argument) { return init(argument); }

bool TarqTransportSocketTcpWin::init(int argument) {
    m_log.SetName("TarqTransportSocketTcpWin");
    ThreadTraceScope scope(m_log, "TarqTransportSocketTcpWin::init(%d)", argument);
    m_eventThread.SetOwner(this, "TarqTransportSocketTcpWin.m_eventThread");
    UtilSystemInfo info;
    // Values outside -2..2 leave the thread's priority as it is.
    const int priority = info.GetConfValue("eventThreadPriority", 6, 0, 6) - 3;
    // A configured 5 gives 2 and is applied; 6 gives 3 and 0 gives -3, and both leave the priority
    // alone.
    if (priority >= -2 && priority <= 2) m_eventThread.SetPriority(priority);
    m_eventWait = info.GetConfValue("eventWaitTimeout", 2000, 500, 10000);
    recvBufTime.SetName("TarqTransportSocketTcpWin.recvBufTime");
    m_captureLog.SetName("capture");
    m_socketLog.SetName("socketTcp");
    m_recvCheckMessage.SetType(TarqMessage::TYPE_FLOW_QUERY);
    m_sendReadyMessage.SetType(TarqMessage::TYPE_WRITE_READY);
    m_timeoutEvent = info.GetConfValue("TarqTransportSocketTcpSspWin.timeoutEvent", 3, 0, 3);
    return true;
}

// Events are stopped before the connection is taken down. The destructor relies on this call,
// which runs while the members it uses still exist.
bool TarqTransportSocketTcpWin::end() {
    StopEvents();
    disconnect();
    m_eventHdl = false;
    return true;
}

bool TarqTransportSocketTcpWin::SetClient(BaseMessagingObject* client, int argument) {
    // The argument goes in before the pointer, whose release store publishes both: a thread that
    // acquires the new pointer also sees its argument. The client is not owned, so it must stay
    // alive for as long as it is set here; null means no client.
    m_clientArg.store(argument, std::memory_order_relaxed);
    m_client.store(client, std::memory_order_release);
    return true;
}

bool TarqTransportSocketTcpWin::SetSocket(platform::Socket socket) {
    ThreadTraceScope scope(m_log, "TarqTransportSocketTcpWin::SetSocket(%d)", socket.Descriptor());
    BaseLock lock(m_mutex);
    if (!lock.Lock(kSetSocketCode, m_log, "")) return false;
    return Adopt(std::move(socket), true);
}

// Opens a connection to host and port. The lock is held to the end, so a ConnectEvent on the event
// thread waits until m_id is set and this method is done.
bool TarqTransportSocketTcpWin::InitSocket(const BaseString& host, int port, int id) {
    ThreadTraceScope scope(m_log, "TarqTransportSocketTcpWin::InitSocket(%s,%d,%d)",
                           host.GetStringPtr() ? host.GetStringPtr() : "", port, id);
    BaseLock lock(m_mutex);
    if (!lock.Lock(kInitSocketCode, m_log, "")) return false;
    if (!SetUpFree(kInitSocketCode)) return false;
    ResetBuffer();
    // Must be cleared before Start, because ReadEvent, WriteEvent, ConnectEvent and Send all
    // refuse to work while m_exit is set.
    m_exit = false;
    m_recvEnable = true;
    if (!Open(host, port, true)) return false;
    m_id = id;
    Start();
    connect();
    return true;
}

bool TarqTransportSocketTcpWin::InitServer(int port) {
    ThreadTraceScope scope(m_log, "TarqTransportSocketTcpWin::InitServer(%d)", port);
    BaseLock lock(m_mutex);
    if (!lock.Lock(kInitServerCode, m_log, "")) return false;
    if (!SetUpFree(kInitServerCode)) return false;
    CloseWatchedSocket(kInitServerCode);
    platform::Socket socket;
    if (!socket.Create(platform::SocketType::kStream, true)) {
        logWsaError(m_log, platform::WSAGetLastError(), kInitServerCode, kTcpSocketErrorLevels);
        return false;
    }
    m_socket = std::move(socket);
    // Neither a refused buffer size nor a smaller one than asked for ends the set-up; both are
    // only logged, and the socket is used with what it got.
    if (!m_socket.SetReceiveBufferSize(kReceiveBlockSize)) {
        m_log.Error(kInitServerCode, "", "setsockopt error");
        logWsaError(m_log, platform::WSAGetLastError(), kInitServerCode, kTcpSocketErrorLevels);
    }
    int size = 0;
    if (m_socket.GetReceiveBufferSize(size)) {
        m_log.LogValue(kLogDebug, kInitServerCode, "", "SO_RCVBUF=", size);
        if (size < kReceiveBlockSize) m_log.LogValue(kLogError, kInitServerCode, "", "SO_RCVBUF error", size);
    }
    if (!m_watch.Watch(m_socket.Descriptor(), 0)) {
        m_log.Error(kInitServerCode, "", "mWSAEventSelect error");
        return false;
    }
    m_eventHdl = true;
    m_port = port;
    if (!m_socket.Bind(platform::SocketAddress{platform::kAnyAddress, static_cast<uint16_t>(port)})) {
        m_log.Error(kInitServerCode, "", "bind error");
        logWsaError(m_log, platform::WSAGetLastError(), kInitServerCode, kTcpSocketErrorLevels);
        return false;
    }
    m_log.Debug(kInitServerCode, "", "AT_InitServer ok");
    Start();
    return true;
}

bool TarqTransportSocketTcpWin::Start() {
    StartPasses();
    return true;
}

bool TarqTransportSocketTcpWin::ThreadCall(int kind) { return kind == 0 ? RunPasses() : false; }

void TarqTransportSocketTcpWin::EndThreadCall() {
    // The flag is set before the signal, so that the woken thread finds it. The other way round,
    // the thread could wake, see nothing to stop for and go back to waiting.
    m_passesStopped = true;
    m_watch.Signal();
}

// Returns true when the socket has nothing more for now, and false when reading has to stop. It
// does not close the connection itself: a lost connection leaves its error code in m_peerClosed,
// and an orderly close by the peer leaves 0.
bool TarqTransportSocketTcpWin::ReadEvent() {
    ThreadTraceScope scope(m_log, "TarqTransportSocketTcpWin::ReadEvent()");
    if (m_exit) {
        m_socketLog.Debug(kReadEventCode, "", "exit ReadEvent");
        return false;
    }
    // With blocks of 65536 bytes and 100000 bytes waiting, the first round fills its block and
    // goes round again, asking the client anew; the second receives 34464 and returns.
    for (;;) {
        BaseMessagingObject* client = Client();
        const int clientArg = m_clientArg.load(std::memory_order_relaxed);
        if (client) {
            // Disabled before asking: a "ready again" that the client sends after it answered
            // busy then stands, where clearing the flag afterwards would overwrite it.
            m_recvEnable = false;
            // Only -1 means busy. m_recvEnable then stays false until the client passes a
            // TYPE_RECV_READY message to Send.
            if (client->Recv(m_recvCheckMessage, clientArg) == -1) {
                m_socketLog.Debug(kReadEventCode, "", "Recv Buffer BUSY");
                return false;
            }
            m_recvEnable = true;
        }
        recvBufTime.In();
        BaseMemoryBlock block(kReceiveBlockSize, 0, kHandleReference);
        recvBufTime.Out();
        const int capacity = block.GetCapacity();
        if (!block.IsValid() || capacity < kReceiveBlockSize) {
            m_log.Error(kReadEventCode, "", "BaseMemoryBlock error");
            return false;
        }
        int64_t count = 0;
        int error = 0;
        {
            // The lock covers the receive alone. The client is called outside it, so a slow client
            // does not hold up a send on another thread.
            BaseLock lock(m_mutex);
            if (!lock.Lock(kReadEventCode, m_socketLog, "")) return false;
            if (!m_socket.IsValid()) {
                m_socketLog.Debug(kReadEventCode, "", "m_socket error");
                return false;
            }
            count = m_socket.Recv(block.GetTop(), static_cast<size_t>(capacity));
            // Read at once, before releasing the lock or logging can make another system call that
            // replaces the thread's last error.
            if (count < 0) error = platform::WSAGetLastError();
        }
        if (count < 0) {
            if (error == platform::WSAEWOULDBLOCK) return true;
            if (IsConnectionLoss(error))
                m_peerClosed = error;
            else
                logWsaError(m_socketLog, error, kReadEventCode, kTcpSocketErrorLevels);
            return false;
        }
        m_socketLog.LogValue(kLogDebug, kReadEventCode, "", "recv", static_cast<int>(count));
        if (count == 0) {
            m_peerClosed = 0;
            return false;
        }
        // The receive has already written into the block, so no source pointer is given, only the
        // number of bytes that are valid.
        block.SetData(nullptr, static_cast<int>(count));
        TarqMessage data(0, 0, kHandleReference);
        data.SetData(block);
        // Without a client the bytes are still taken from the socket and then dropped.
        if (client) client->Recv(data, clientArg);
        // A block not filled took everything there was: the watch reports what comes next, and
        // no receive that finds nothing holds the lock a send on another thread waits for.
        if (count < capacity) return true;
    }
}

// Both flags change before sendBuffer runs: it sends nothing while m_sendEnable is false, and if
// the socket blocks again it sets m_waitWrite anew, which clearing afterwards would undo. Its
// result does not matter here.
bool TarqTransportSocketTcpWin::WriteEvent() {
    if (m_exit) {
        m_socketLog.Debug(kWriteEventCode, "", "exit WriteEvent");
        return false;
    }
    m_waitWrite = false;
    m_sendEnable = true;
    sendBuffer();
    return true;
}

bool TarqTransportSocketTcpWin::ConnectEvent() {
    ThreadTraceScope scope(m_log, "TarqTransportSocketTcpWin::ConnectEvent()");
    {
        BaseLock lock(m_mutex);
        if (!lock.Lock(kConnectEventCode, m_socketLog, "")) return false;
        if (m_exit) {
            m_socketLog.Debug(kConnectEventCode, "", "exit ConnectEvent");
            return false;
        }
        m_connected = true;
    }
    // The client is told outside the lock and before WriteEvent, which then sends what was queued
    // while there was no connection.
    if (BaseMessagingObject* client = Client()) {
        TarqMessage event = NewEvent(TarqTransportSocket::EVENT_CONNECTED);
        client->Message(event, 0);
    }
    WriteEvent();
    return true;
}

bool TarqTransportSocketTcpWin::CloseEvent() {
    ThreadTraceScope scope(m_log, "TarqTransportSocketTcpWin::CloseEvent()");
    {
        BaseLock lock(m_mutex);
        if (!lock.Lock(kCloseEventCode, m_socketLog, "")) return false;
        m_sendEnable = false;
        // Set under the lock together with the emptied queue, so a sender waiting for m_mutex
        // finds sending disabled when it gets in. Messages not yet sent are lost.
        m_exit = true;
        m_sendQueue.Clear(kAfterSendCode);
        SuspendEvents();
    }
    m_watch.Signal();
    disconnect();
    TarqMessage event = NewEvent(TarqTransportSocket::EVENT_CLOSED);
    if (BaseMessagingObject* client = Client()) {
        // The set-up is released before the client hears of the close: a client that opens
        // the next connection at once must not have that one's set-up cleared afterwards.
        {
            BaseLock lock(m_mutex);
            if (lock.Lock(kCloseEventCode)) m_eventHdl = false;
        }
        client->Message(event, 0);
    }
    return true;
}

// Unlike CloseEvent, this method itself neither empties the send queue nor sends the client a
// message.
bool TarqTransportSocketTcpWin::CloseSocket() {
    ThreadTraceScope scope(m_log, "TarqTransportSocketTcpWin::CloseSocket()");
    BaseLock lock(m_mutex);
    if (!lock.Lock(kCloseSocketCode, m_log, "")) return false;
    SuspendEvents();
    CloseActively();
    return true;
}

bool TarqTransportSocketTcpWin::Exit() {
    ThreadTraceScope scope(m_log, "TarqTransportSocketTcpWin::Exit()");
    // Comes before the lock is taken, because the event handlers need m_mutex to finish; holding
    // it here would keep them waiting while they are being stopped.
    StopEvents();
    BaseLock lock(m_mutex);
    if (!lock.Lock(kExitCode, m_log, "")) return false;
    if (m_connected) disconnectActive();
    return true;
}

// Takes control messages as well as data: a flow query is answered at once and a ready notice
// restarts receiving, and neither is queued. For data, true means queued, not sent; the result of
// sendBuffer is ignored. The queue length is not checked here, so a client that wants to respect
// the limit has to ask first.
bool TarqTransportSocketTcpWin::Send(TarqMessage& message) {
    if (m_exit) return false;
    const int type = message.GetType();
    if (type == TarqMessage::TYPE_FLOW_QUERY) return HasRoom();
    if (type == TarqMessage::TYPE_RECV_READY) {
        // Set before the signal, so that the woken event thread already sees receiving enabled.
        m_recvEnable = true;
        m_watch.Signal();
        m_socketLog.Debug(kSendCode, "", "Recv Buffer READY");
        return true;
    }
    if (m_sendQueue.Push(message, kSendCode, m_log, "Send m_sendBuffer timeout") < 0) return false;
    m_socketLog.Debug(kSendCode, "", "sendBuffer in");
    sendBuffer();
    return true;
}

bool TarqTransportSocketTcpWin::HasRoom() {
    if (m_exit) return false;
    const int count = m_sendQueue.Count(kSendCode);
    if (count >= kSendBusyCount) {
        // Remembers that the client was told busy, which makes sendBuffer send it a ready message
        // once the queue is below the limit.
        m_sendReady = false;
        m_socketLog.LogValue(kLogDebug, kSendCode, "", "Send Buffer BUSY", count);
        return false;
    }
    m_sendReady = true;
    return true;
}

bool TarqTransportSocketTcpWin::ResetBuffer() {
    m_sendQueue.Reset(kResetBufferCode, m_log, "m_sendBuffer lock timeout");
    return true;
}

void TarqTransportSocketTcpWin::CaptureSent(const TarqMessage& message) {
    // Leaves before any text is copied unless the capture log is set above info level, since this
    // runs for each message sent and with m_mutex held.
    if (m_captureLog.GetLevel() <= kLogInfo) return;
    BaseMemoryBlock header = message.GetHeader();
    std::string head;
    if (header.IsValid()) {
        head = BlockText(header, kCaptureBytes);
    } else {
        // Without a header, the first two data blocks share the limit: if the first supplies 1500
        // bytes, the second can add at most 548.
        for (int i = 0; i < 2 && i < message.GetDataListSize() && head.size() < kCaptureBytes; ++i) {
            BaseMemoryBlock block = message.GetDataListAt(i);
            head += BlockText(block, kCaptureBytes - head.size());
        }
    }
    m_captureLog.Log(kLogDebug, kSendBufferCode, "Send <-", TarqCaptureText(head).c_str());
}

// Writes queued messages until the queue is empty, the socket blocks or the connection ends. Send
// and WriteEvent may call it from different threads; m_mutex lets one write at a time. It returns
// true only when the socket blocked or the last reply went out, so false is also the normal result
// for an emptied queue.
bool TarqTransportSocketTcpWin::sendBuffer() {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kSendBufferCode, m_socketLog, "")) {
        // The queue keeps its message: the woken event thread sees it and polls for it.
        m_watch.Signal();
        return false;
    }
    if (!m_sendEnable) {
        m_socketLog.Debug(kSendBufferCode, "", "m_sendEnable is false");
        return false;
    }
    if (!m_socket.IsValid()) {
        m_socketLog.Debug(kSendBufferCode, "", "m_socket error");
        return false;
    }
    if (!m_connected) {
        m_socketLog.Warn(kSendBufferCode, "", "not connect");
        return false;
    }
    for (;;) {
        TarqStreamSendQueue::Outcome outcome = m_sendQueue.WriteHead(m_socket, m_log, m_socketLog, kSendBufferCode);
        if (outcome.write == TarqStreamSendQueue::Write::kEmpty || outcome.write == TarqStreamSendQueue::Write::kDropped)
            return false;
        if (outcome.write == TarqStreamSendQueue::Write::kBlocked) {
            // The rest goes out when the socket is writable again.
            m_sendEnable = false;
            // With m_sendEnable off, further Send calls only add to the queue, until WriteEvent
            // turns it on again.
            m_waitWrite = true;
            UpdateInterest();
            return true;
        }
        TarqMessage& message = outcome.message;
        const int error = outcome.error;
        if (error == platform::WSAENOTCONN) {
            // CloseEvent locks m_mutex while this method still holds it, so the lock must let the
            // same thread in twice. It also empties the queue, which is why the loop ends here.
            CloseEvent();
            m_socketLog.Error(kSendBufferCode, "", "WSASend WSAENOTCONN");
            return false;
        }
        if (error != 0)
            logWsaError(m_socketLog, error, kSendBufferCode, kTcpSocketErrorLevels);
        else
            CaptureSent(message);

        const int left = outcome.left;
        // The exchange makes the notice go out once per busy spell: after a busy answer, 15 left
        // finds false and notifies, then 14 left finds true and does not. The limit is tested
        // first, so with 16 still left the flag stays false for a later round.
        const bool readyAgain = left < kSendBusyCount && !m_sendReady.exchange(true);
        BaseMessagingObject* client = Client();
        if (readyAgain && client) {
            // Client code must not run under m_mutex here. Another thread may send or close during
            // the gap, so the state checked at the top can have changed by the time the lock is
            // back.
            lock.Unlock();
            client->Recv(m_sendReadyMessage, m_clientArg.load(std::memory_order_relaxed));
            m_socketLog.LogValue(kLogDebug, kAfterSendCode, "", "Send Buffer READY", left);
            if (!lock.Lock(kAfterSendCode, m_socketLog, "")) return false;
        }
        // After the last reply nothing more is read or sent: m_exit goes up, the rest of the queue
        // is dropped, and the client gets the reply itself back through Message as a sign that it
        // is done.
        if (message.GetType() == TarqMessage::TYPE_LAST_REPLY) {
            m_exit = true;
            m_sendQueue.Clear(kAfterSendCode);
            if (client) {
                lock.Unlock();
                client->Message(message, 0);
            }
            return true;
        }
        // Catches a close, or a send that blocked on another thread, while the lock was released
        // for the client.
        if (!m_sendEnable) return false;
    }
}

bool TarqTransportSocketTcpWin::GetPeerAddress(platform::SocketAddress& address) const {
    return PeerAddress(address);
}
