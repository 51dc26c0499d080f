/*
 * Carries datagrams between a client object and one non-blocking UDP socket, in connected,
 * broadcast, server or multicast use. An Init method or SetSocket opens and watches the socket;
 * passes of the event thread then wait on the watch, read until nothing is left and hand each
 * datagram to the client as a message. Send queues a datagram and writes the queue on the calling
 * thread; what the socket refuses for now goes out on a later write event. m_mutex guards the
 * socket and its flags, m_sendBufferMutex the queue; where both are held, m_mutex is taken first.
 * m_eventHdl tells whether a socket is being watched.
 */
#include "framework/transport/TarqTransportSocketUdpWin.h"

#include <array>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "framework/base/BaseLock.h"
#include "framework/base/ThreadTraceScope.h"
#include "framework/transport/TarqSocketErrorLog.h"
#include "framework/transport/TarqTransportLockSites.h"
#include "platform/Clock.h"
#include "platform/WinsockError.h"

using namespace tarq_transport;

namespace {


// Handed to m_mutex when it is built. Taking the lock can fail, so each method that needs m_mutex
// checks the result and gives up with false.
constexpr int kMutexWaitMs = 3000;
constexpr int kReceiveBufferSize = 65536;
constexpr int kServerBlockSize = 65536;
constexpr int kAddressBlockSize = 512;
constexpr int kPassWaitMs = 1000;
// Send removes the oldest entry before it adds one to a full queue, so no more than 21 datagrams
// wait.
constexpr size_t kMaxQueued = 21;

void LogError(BaseLog& log, int code, int siteCode) { logWsaError(log, code, siteCode, kUdpSocketErrorLevels); }

// The host is a broadcast address when the part behind its third dot is "255".
bool IsBroadcast(const std::string& host) {
    size_t dot = std::string::npos;
    size_t from = 0;
    for (int i = 0; i < 3; ++i) {
        dot = host.find('.', from);
        if (dot == std::string::npos) return false;
        from = dot + 1;
    }
    return host.substr(from) == "255";
}

}  // namespace

// Only builds the members and ignores its argument; names, thread owner and priority come from
// init, which NewInstance and ReInit run.
TarqTransportSocketUdpWin::TarqTransportSocketUdpWin(int)
    : m_mutex(kMutexWaitMs),
      m_log(0, 0, kHandleNewValue),
      m_host("localhost"),
      sendTime(0, 0, kHandleNewValue),
      recvBufTime(0, 0, kHandleNewValue),
      m_eventThread(0, 0, kHandleNewValue) {}

TarqTransportSocketUdpWin::~TarqTransportSocketUdpWin() { end(); }

// Returns null when memory is short, as new is the non-throwing form.
TarqTransportSocket* TarqTransportSocketUdpWin::NewInstance(int argument) {
    auto* body = new (std::nothrow) TarqTransportSocketUdpWin(argument);
    if (body) body->init(argument);
    return body;
}

// init has not run on the result, so its event thread has no owner until ReInit is called.
TarqTransportSocket* TarqTransportSocketUdpWin::CloneInstance() { return new (std::nothrow) TarqTransportSocketUdpWin(0); }

bool TarqTransportSocketUdpWin::ReInit(int argument) { return init(argument); }

bool TarqTransportSocketUdpWin::init(int argument) {
    m_log.SetName("TarqTransportSocketUdpWin");
    ThreadTraceScope scope(m_log, "TarqTransportSocketUdpWin::init(%d)", argument);
    m_eventThread.SetOwner(this, "TarqTransportSocketUdpWin.m_eventThread");
    m_eventThread.SetPriority(2);
    sendTime.SetName("TarqTransportSocketUdpWin.sendTime");
    recvBufTime.SetName("TarqTransportSocketUdpWin.recvBufTime");
    return true;
}

bool TarqTransportSocketUdpWin::end() {
    // Set before the thread is woken, so that the pass which Signal releases sees it and returns
    // false. The socket is closed last, when the thread has been told to exit. Nothing in this
    // file clears m_exit again.
    m_exit = true;
    m_eventThread.Suspend();
    m_watch.Signal();
    m_eventThread.Exit();
    disconnect();
    m_eventHdl = false;
    return true;
}

bool TarqTransportSocketUdpWin::SetClient(BaseMessagingObject* client, int argument) {
    // The argument is stored before the pointer is published with release order, so a thread that
    // loads the new pointer with acquire order also sees its argument.
    m_clientArg.store(argument, std::memory_order_relaxed);
    m_client.store(client, std::memory_order_release);
    return true;
}

// The size of the block that ReadEvent allocates for each datagram, and so the longest datagram it
// can take. Server reads use kServerBlockSize instead.
void TarqTransportSocketUdpWin::SetOption(int size) { m_recvSize = size; }

// m_mutex held for all of the following helpers.
bool TarqTransportSocketUdpWin::OpenSocket(int siteCode) {
    // The old socket is unwatched and closed first, so the watch does not keep a descriptor that
    // Create replaces.
    CloseWatchedSocket(siteCode);
    if (!m_socket.Create(platform::SocketType::kDatagram, true)) {
        LogError(m_log, platform::WSAGetLastError(), siteCode);
        return false;
    }
    return true;
}

// No failure here stops the caller; it is only logged. The size is read back because the system
// may grant another one than asked: 8192, for instance, is logged as an error and the socket is
// used with it.
void TarqTransportSocketUdpWin::SetReceiveBuffer(int siteCode) {
    if (!m_socket.SetReceiveBufferSize(kReceiveBufferSize)) {
        m_log.Error(siteCode, "", "setsockopt error");
        LogError(m_log, platform::WSAGetLastError(), siteCode);
    }
    int size = 0;
    if (!m_socket.GetReceiveBufferSize(size)) {
        m_log.Debug(siteCode, "", "getsockopt error");
        LogError(m_log, platform::WSAGetLastError(), siteCode);
        return;
    }
    m_log.LogValue(kLogDebug, siteCode, "", "SO_RCVBUF=", size);
    if (size < kReceiveBufferSize) m_log.LogValue(kLogError, siteCode, "", "SO_RCVBUF error", size);
}

bool TarqTransportSocketUdpWin::Watch(int) {
    if (!m_watch.Watch(m_socket.Descriptor(), platform::kIoRead)) return false;
    // Set only once the watch has taken the socket. The Init methods and SetSocket refuse to run
    // while it is true, so an open socket has to be closed before another is set up.
    m_eventHdl = true;
    return true;
}

void TarqTransportSocketUdpWin::CloseWatchedSocket(int siteCode) {
    // Unwatching comes before Close, so the watch does not refer to a descriptor the system may
    // already have given out again. The method also works with no socket open. m_serverMode,
    // m_broadcast and m_multicast keep their values.
    m_watch.Unwatch();
    m_eventHdl = false;
    if (m_socket.IsValid() && !m_socket.Close()) LogError(m_log, platform::WSAGetLastError(), siteCode);
    m_connected = false;
    m_waitWrite = false;
}

void TarqTransportSocketUdpWin::UpdateInterest() {
    // Write interest stands only while a datagram is held back; otherwise a socket that is merely
    // writable could end the wait with nothing to send.
    m_watch.SetInterest(platform::kIoRead | (m_waitWrite ? platform::kIoWrite : 0u));
}

bool TarqTransportSocketUdpWin::InitSocket(const BaseString& host, int port, int id) {
    ThreadTraceScope scope(m_log, "TarqTransportSocketUdpWin::InitSocket(%s,%d,%d)",
                           host.GetStringPtr() ? host.GetStringPtr() : "", port, id);
    BaseLock lock(m_mutex);
    if (!lock.Lock(kInitSocketCode, m_log, "")) return false;
    if (m_eventHdl) {
        m_log.Error(kInitSocketCode, "", "m_eventHdl is not null");
        return false;
    }
    if (!OpenSocket(kInitSocketCode)) return false;
    SetReceiveBuffer(kInitSocketCode);
    const std::string name = host.ToStdString();
    m_broadcast = false;
    if (IsBroadcast(name)) {
        if (!m_socket.SetBroadcast(true)) {
            m_log.Error(kInitSocketCode, "", "setsockopt error SO_BROADCAST");
            LogError(m_log, platform::WSAGetLastError(), kInitSocketCode);
        }
        m_broadcast = true;
    }
    // From here on m_eventHdl is true, so each failure below has to go through CloseWatchedSocket;
    // a plain return would make the next InitSocket refuse.
    if (!Watch(kInitSocketCode)) {
        m_log.Error(kInitSocketCode, "", "WSAEventSelect error");
        CloseWatchedSocket(kInitSocketCode);
        return false;
    }
    m_host = host;
    m_port = port;
    // An empty host keeps the any-address. Otherwise resolution is tried first, and reading the
    // text as a dotted address is the fallback.
    std::optional<uint32_t> ip = platform::kAnyAddress;
    if (!name.empty()) {
        ip = platform::ResolveIPv4(name);
        if (!ip) ip = platform::ParseIPv4(name);
    }
    if (!ip) {
        m_log.Error(kInitSocketCode, "", "gethostbyaddr error");
        CloseWatchedSocket(kInitSocketCode);
        return false;
    }
    m_addr = platform::SocketAddress{*ip, static_cast<uint16_t>(port)};
    m_log.Debug(kInitSocketCode, "", "InitSocket ok");
    // Connecting a datagram socket exchanges no packets: it fixes the peer, so sends need no
    // address and datagrams from elsewhere are not received. A broadcast socket stays unconnected
    // and names m_addr in each send.
    if (!m_broadcast && !connect()) {
        CloseWatchedSocket(kInitSocketCode);
        return false;
    }
    // m_mutex is still held, and a pass begins by locking it, so the event thread cannot act on
    // the socket before this method is done.
    Start();
    return true;
}

bool TarqTransportSocketUdpWin::connect() {
    if (m_connected) return true;
    if (m_socket.Connect(m_addr)) {
        m_connected = true;
        return true;
    }
    const int error = platform::WSAGetLastError();
    if (error == platform::WSAEISCONN) {
        m_log.Debug(kConnectCode, "", "already connected ");
        m_connected = true;
        return true;
    }
    // Reports success with m_connected still false, so sendBuffer calls connect again before a
    // later send.
    if (error == platform::WSAEWOULDBLOCK) return true;
    LogError(m_log, error, kConnectCode);
    return false;
}

bool TarqTransportSocketUdpWin::InitServer(int port) {
    ThreadTraceScope scope(m_log, "TarqTransportSocketUdpWin::InitServer(%d)", port);
    BaseLock lock(m_mutex);
    if (!lock.Lock(kInitServerCode, m_log, "")) return false;
    if (m_eventHdl) {
        m_log.Error(kInitServerCode, "", "m_eventHdl is not null");
        return false;
    }
    // From now on reads hand over the sender's address as the message header, and Send demands a
    // target address there.
    m_serverMode = true;
    if (!OpenSocket(kInitServerCode)) return false;
    SetReceiveBuffer(kInitServerCode);
    if (!Watch(kInitServerCode)) {
        m_log.Error(kInitServerCode, "", "mWSAEventSelect error");
        CloseWatchedSocket(kInitServerCode);
        return false;
    }
    m_port = port;
    if (!m_socket.Bind(platform::SocketAddress{platform::kAnyAddress, static_cast<uint16_t>(port)})) {
        m_log.Error(kInitServerCode, "", "bind error");
        LogError(m_log, platform::WSAGetLastError(), kInitServerCode);
        CloseWatchedSocket(kInitServerCode);
        return false;
    }
    m_log.Debug(kInitServerCode, "", "AT_InitServer ok");
    Start();
    return true;
}

bool TarqTransportSocketUdpWin::InitMulticast(const BaseString& group, int port, const BaseString&, int, int) {
    ThreadTraceScope scope(m_log, "TarqTransportSocketUdpWin::InitMulticast(%s,%d)",
                           group.GetStringPtr() ? group.GetStringPtr() : "", port);
    BaseLock lock(m_mutex);
    if (!lock.Lock(kInitMulticastCode, m_log, "")) return false;
    if (m_eventHdl) {
        m_log.Error(kInitMulticastCode, "", "m_eventHdl is not null");
        return false;
    }
    m_serverMode = true;
    // A failure is logged only as the first of a run; the socket is closed again.
    auto fail = [&](const char* text, int error) {
        if (m_errorCount == 0) {
            if (text) m_log.Error(kInitMulticastCode, "", text);
            LogError(m_log, error, kInitMulticastCode);
        }
        // Failures are counted across calls: three failed attempts in a row log one error from
        // here, and a fourth that succeeds logs "InitMulticast ok" with the count 3 and sets it
        // back to 0.
        ++m_errorCount;
        CloseWatchedSocket(kInitMulticastCode);
        m_multicast = false;
        return false;
    };
    CloseWatchedSocket(kInitMulticastCode);
    // The last error is fetched as an argument, before fail runs and closes the socket, so the
    // logged code belongs to the call that failed.
    if (!m_socket.Create(platform::SocketType::kDatagram, true)) return fail(nullptr, platform::WSAGetLastError());
    SetReceiveBuffer(kInitMulticastCode);
    if (!Watch(kInitMulticastCode)) return fail("mWSAEventSelect error", platform::WSAENOTSOCK);
    m_port = port;
    if (!m_socket.Bind(platform::SocketAddress{platform::kAnyAddress, static_cast<uint16_t>(port)}))
        return fail("bind error", platform::WSAGetLastError());
    // There is no single peer here. The flag makes disconnect shut the socket down and Exit drain
    // and close it; if joining the group fails, fail resets it.
    m_connected = true;
    m_multicast = true;
    // Kept because CloseSocket reads the group address from m_host to leave the group.
    m_host = group;
    const std::optional<uint32_t> groupIp = platform::ParseIPv4(group.ToStdString());
    if (!groupIp || !m_socket.JoinMulticastGroup(*groupIp))
        return fail("add membership error", groupIp ? platform::WSAGetLastError() : platform::WSAEINVAL);
    if (m_errorCount == 0)
        m_log.Debug(kInitMulticastCode, "", "InitMulticast ok");
    else
        m_log.LogValue(kLogInfo, kInitMulticastCode, "", "InitMulticast ok", m_errorCount);
    m_errorCount = 0;
    Start();
    return true;
}

bool TarqTransportSocketUdpWin::SetSocket(platform::Socket socket) {
    ThreadTraceScope scope(m_log, "TarqTransportSocketUdpWin::SetSocket(%d)", socket.Descriptor());
    BaseLock lock(m_mutex);
    if (!lock.Lock(kSetSocketCode, m_log, "")) return false;
    if (m_eventHdl) {
        m_log.Error(kSetSocketCode, "", "m_eventHdl is not null");
        return false;
    }
    CloseWatchedSocket(kSetSocketCode);
    // The body owns the socket from here on: if the watch fails, it is closed and not handed back.
    // Unlike the Init methods this one does not call Start; the caller has to.
    m_socket = std::move(socket);
    // The read loops end on WSAEWOULDBLOCK and hold m_mutex during each receive, so a blocking
    // socket would stall there and keep the other methods out.
    m_socket.SetNonBlocking(true);
    if (!Watch(kSetSocketCode)) {
        m_log.Error(kSetSocketCode, "", "mWSAEventSelect error");
        CloseWatchedSocket(kSetSocketCode);
        return false;
    }
    m_connected = true;
    return true;
}

bool TarqTransportSocketUdpWin::Start() {
    m_eventThread.Start(0, true, 0, -1);
    return true;
}

bool TarqTransportSocketUdpWin::ThreadCall(int kind) {
    // Kind 0 is one pass of the event loop; kind 1 reads at once, without waiting on the watch.
    if (kind == 0) return eventLoop();
    if (kind == 1) return m_serverMode ? ReadEventServer() : ReadEvent();
    return false;
}

bool TarqTransportSocketUdpWin::eventLoop() {
    {
        BaseLock lock(m_mutex);
        if (!lock.Lock(kEventLoopCode, m_log, "")) return false;
        // Brings the interest in line with m_waitWrite, which WriteEvent may have cleared in the
        // last pass.
        UpdateInterest();
    }
    // Waits without m_mutex, so Send and CloseSocket can work meanwhile. A time-out counts as a
    // normal pass and returns true.
    const TarqSocketWatch::Pass pass = m_watch.Wait(kPassWaitMs);
    const unsigned events = pass.events;
    const bool signalled = pass.signalled;
    if (events == 0 && !signalled) return true;
    if (m_exit) return false;
    {
        BaseLock lock(m_mutex);
        if (!lock.Lock(kEventLoopCode, m_log, "")) return false;
        // The lock was free during the wait, so the socket may have been closed by now; false then
        // ends the pass before any read.
        if (!m_socket.IsValid() || !m_eventHdl) return false;
    }
    bool handled = false;
    // Errors and hang-ups take the read path as well, because the receive call there fetches the
    // error code and logs it.
    if (events & (platform::kIoRead | platform::kIoError | platform::kIoHangUp)) {
        if (m_serverMode)
            ReadEventServer();
        else
            ReadEvent();
        handled = true;
    }
    if (events & platform::kIoWrite) {
        WriteEvent();
        handled = true;
    }
    // Spaces the passes out, longer when only a signal ended the wait. Reading does not slow to
    // one datagram per pass, since the read methods go on until the socket is empty.
    platform::SleepMilliseconds(handled ? 1 : 10);
    return true;
}

// Both read methods call this after their lock block has ended, so the client's Recv does not run
// under a lock they took. Without a client the datagram is dropped.
void TarqTransportSocketUdpWin::Deliver(const BaseMemoryBlock& data, const BaseMemoryBlock* address) {
    TarqMessage message(0, 0, kHandleReference);
    message.SetData(data);
    if (address) message.SetHeader(*address);
    if (BaseMessagingObject* client = Client()) client->Recv(message, m_clientArg.load(std::memory_order_relaxed));
}

bool TarqTransportSocketUdpWin::ReadEvent() {
    if (m_exit) {
        m_log.Debug(kReadEventCode, "", "exit ReadEvent");
        return false;
    }
    // Each round uses a new block, as the previous one went to the client, and locks only for the
    // receive itself. The result is true only when the socket was read empty.
    for (;;) {
        recvBufTime.In();
        BaseMemoryBlock block(m_recvSize, 0, kHandleReference);
        recvBufTime.Out();
        const int capacity = block.GetCapacity();
        if (!block.IsValid() || capacity <= 0) {
            m_log.Error(kReadEventCode, "", "BaseMemoryBlock error");
            return false;
        }
        int64_t count = 0;
        int error = 0;
        {
            BaseLock lock(m_mutex);
            if (!lock.Lock(kReadEventCode, m_log, "")) return false;
            // Checked in every round, since the socket may have been closed while the client
            // handled the previous datagram.
            if (!m_socket.IsValid()) return false;
            count = m_socket.Recv(block.GetTop(), static_cast<size_t>(capacity));
            if (count < 0) error = platform::WSAGetLastError();
        }
        if (count < 0) {
            if (error == platform::WSAEWOULDBLOCK) return true;
            // The datagram was longer than the block. With a capacity of 1500, one of 2000 bytes
            // is logged with the size 1500 and not delivered.
            if (error == platform::WSAEMSGSIZE)
                m_log.LogValue(kLogError, kReadEventCode, "", "WSAEMSGSIZE error data size=", capacity);
            LogError(m_log, error, kReadEventCode);
            return false;
        }
        if (count == 0) {
            m_log.Error(kReadEventCode, "recv data 0", "error");
            return false;
        }
        block.SetData(nullptr, static_cast<int>(count));
        Deliver(block, nullptr);
    }
}

bool TarqTransportSocketUdpWin::ReadEventServer() {
    if (m_exit) {
        m_log.Debug(kReadEventServerCode, "", "exit ReadEvent");
        return false;
    }
    for (;;) {
        // 65536 bytes exceed the largest UDP payload over IPv4 (65507), so one block takes a
        // datagram whole.
        BaseMemoryBlock block(kServerBlockSize, 0, kHandleReference);
        BaseMemoryBlock address(kAddressBlockSize, 0, kHandleReference);
        if (!block.IsValid() || !address.IsValid() || block.GetCapacity() < kServerBlockSize ||
            address.GetCapacity() < static_cast<int>(platform::kWinsockAddressSize)) {
            m_log.Error(kReadEventServerCode, "", "BaseMemoryBlock error");
            return false;
        }
        platform::SocketAddress from;
        int64_t count = 0;
        int error = 0;
        {
            BaseLock lock(m_mutex);
            if (!lock.Lock(kReadEventServerCode, m_log, "")) return false;
            if (!m_socket.IsValid()) return false;
            count = m_socket.RecvFrom(block.GetTop(), static_cast<size_t>(block.GetCapacity()), from);
            if (count < 0) error = platform::WSAGetLastError();
        }
        if (count < 0) {
            if (error == platform::WSAEWOULDBLOCK) return true;
            LogError(m_log, error, kReadEventServerCode);
            return false;
        }
        if (count == 0) {
            m_log.Error(kReadEventServerCode, "recv data 0", "error");
            return false;
        }
        block.SetData(nullptr, static_cast<int>(count));
        // The address is stored in the form Send checks for, so a client can answer by putting the
        // received header into its reply.
        platform::ToWinsockAddress(from, std::span<uint8_t, platform::kWinsockAddressSize>(
                                             address.GetTop(), platform::kWinsockAddressSize));
        address.SetData(nullptr, static_cast<int>(platform::kWinsockAddressSize));
        Deliver(block, &address);
    }
}

// true means that the datagram was queued, not that it was sent: the result of sendBuffer is not
// passed on, and a full queue loses its oldest entry rather than refusing the new one.
bool TarqTransportSocketUdpWin::Send(TarqMessage& message) {
    sendTime.In();
    QueuedDatagram datagram;
    datagram.data.Assign(message.GetData());
    if (m_serverMode) {
        datagram.address.Assign(message.GetHeader());
        const int size = datagram.address.GetSize();
        const uint8_t* bytes = datagram.address.GetData();
        // The length is tested before the bytes are read as an address, so a datagram without a
        // usable target does not take a place in the queue.
        if (size < static_cast<int>(platform::kWinsockAddressSize) || !bytes ||
            !platform::FromWinsockAddress(std::span<const uint8_t>(bytes, static_cast<size_t>(size)))) {
            m_log.Error(kSendCode, "", "send address error");
            return false;
        }
    }
    {
        // Ends before sendBuffer is called. That method takes m_mutex first and this lock second,
        // so holding this one across the call would reverse the order and could deadlock.
        BaseLock queue(m_sendBufferMutex);
        if (!queue.Lock(kSendCode, m_log, "", "Send m_sendBuffer timeout")) return false;
        if (m_sendBuffer.size() >= kMaxQueued) {
            m_log.LogValue(kLogWarn, kSendCode, "", "m_sendBuffer full",
                           static_cast<int>(m_sendBuffer.size()));
            m_sendBuffer.pop_front();
        }
        m_sendBuffer.push_back(std::move(datagram));
    }
    sendBuffer();
    return true;
}

// Holds m_mutex throughout, so one thread at a time writes. An entry is first read and leaves the
// queue only after its send, so a refused one is still there for the retry. An empty queue, the
// normal end, returns false; true means that a write event is awaited.
bool TarqTransportSocketUdpWin::sendBuffer() {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kSendBufferCode, m_log, "sendBuffer")) return false;
    for (;;) {
        BaseMemoryBlock data;
        BaseMemoryBlock address;
        {
            BaseLock queue(m_sendBufferMutex);
            while (!queue.Lock(kSendBufferCode)) {
                m_log.Error(kSendBufferCode, "", "m_sendBuffer timeout");
                platform::SleepMilliseconds(5);
            }
            if (m_sendBuffer.empty()) return false;
            // Only the connected use needs a peer. If connecting fails, the queue stays as it is
            // and the next Send tries again.
            if (!m_serverMode && !m_broadcast && !m_connected && !connect()) return false;
            data.Assign(m_sendBuffer.front().data);
            address.Assign(m_sendBuffer.front().address);
        }
        auto dropFirst = [this] {
            BaseLock queue(m_sendBufferMutex);
            if (queue.Lock(kAfterSendCode) && !m_sendBuffer.empty()) m_sendBuffer.pop_front();
        };
        if (!data.IsValid()) {
            m_log.Debug(kSendBufferCode, "", "sendData is blank end");
            // Left in place, an entry that cannot be sent would be met first again at every call.
            dropFirst();
            return false;
        }
        const int size = data.GetSize();
        if (size <= 0) {
            m_log.Error(kSendBufferCode, "", "memSize error");
            dropFirst();
            return false;
        }
        if (!m_socket.IsValid()) return false;
        int64_t sent = -1;
        if (m_serverMode) {
            std::optional<platform::SocketAddress> to = platform::FromWinsockAddress(
                std::span<const uint8_t>(address.GetData(), static_cast<size_t>(address.GetSize())));
            sent = to ? m_socket.SendTo(data.GetData(), static_cast<size_t>(size), *to) : -1;
            // Nothing was sent in this case, so the error is set by hand to give the common
            // handling below a code to log.
            if (!to) platform::WSASetLastError(platform::WSAEDESTADDRREQ);
        } else if (m_broadcast) {
            sent = m_socket.SendTo(data.GetData(), static_cast<size_t>(size), m_addr);
        } else {
            sent = m_socket.Send(data.GetData(), static_cast<size_t>(size));
        }
        const int error = sent < 0 ? platform::WSAGetLastError() : 0;
        if (sent >= 0) {
            sendTime.Out();
        } else if (error == platform::WSAEWOULDBLOCK) {
            m_log.Debug(kSendBufferCode, "", "WSASend WSAEWOULDBLOCK");
            // The datagram stays queued. The interest is changed at once and not just in the next
            // pass, because the event thread may already be waiting for reads only.
            m_waitWrite = true;
            UpdateInterest();
            return true;
        } else if (error == platform::WSAENOTCONN) {
            CloseEvent();
            m_log.Error(kSendBufferCode, "", "WSASend WSAENOTCONN");
        } else {
            // Other errors cost just this datagram: it is removed below and the loop goes on with
            // the next, so one bad target does not hold up the rest.
            LogError(m_log, error, kSendBufferCode);
        }
        {
            BaseLock queue(m_sendBufferMutex);
            if (!queue.Lock(kAfterSendCode)) {
                m_log.Error(kAfterSendCode, "", "m_sendBuffer timeout");
                return false;
            }
            if (!m_sendBuffer.empty()) m_sendBuffer.pop_front();
        }
    }
}

bool TarqTransportSocketUdpWin::WriteEvent() {
    if (m_exit) {
        m_log.Debug(kWriteEventCode, "", "exit WriteEvent");
        return false;
    }
    // Cleared before sending, because sendBuffer sets it again if the socket blocks once more; the
    // other way round that request would be lost.
    m_waitWrite = false;
    sendBuffer();
    return true;
}

bool TarqTransportSocketUdpWin::CloseEvent() {
    {
        BaseLock lock(m_mutex);
        if (!lock.Lock(kCloseEventCode, m_log, "")) return false;
        // The socket is closed before the client hears of it, so m_eventHdl is already false if
        // the client sets up a new one in answer. CloseEvent holds m_mutex and disconnect takes it
        // again, so the mutex has to let its owner lock it repeatedly.
        disconnect();
        m_eventThread.Suspend();
    }
    m_watch.Signal();
    TarqMessage event(0, 0, kHandleReference);
    event.SetType(TarqMessage::TYPE_EVENT);
    event.SetCode(TarqTransportSocket::EVENT_CLOSED);
    if (BaseMessagingObject* client = Client()) client->Message(event, 0);
    return true;
}

bool TarqTransportSocketUdpWin::disconnect() {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kDisconnectCode, m_log, "")) return false;
    // WSAENOTCONN is normal for a socket without a peer, such as a multicast one, and is not
    // logged.
    if (m_connected && !m_socket.Shutdown(platform::ShutdownHow::kReceive) &&
        platform::WSAGetLastError() != platform::WSAENOTCONN)
        LogError(m_log, platform::WSAGetLastError(), kDisconnectCode);
    CloseWatchedSocket(kDisconnectCode);
    return true;
}

bool TarqTransportSocketUdpWin::disconnectActive() {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kDisconnectActiveCode, m_log, "")) return false;
    if (m_connected) {
        BaseMemoryBlock block(kServerBlockSize, 0, kHandleReference);
        if (block.GetCapacity() < kServerBlockSize) {
            m_log.Error(kDisconnectActiveCode, "", "memory error");
        } else {
            // Throws away what has already arrived. An empty datagram returns 0 and does not end
            // the loop; WSAEWOULDBLOCK is the expected end, and other errors are logged.
            while (m_socket.Recv(block.GetTop(), kServerBlockSize) >= 0) {
            }
            const int error = platform::WSAGetLastError();
            if (error != platform::WSAEWOULDBLOCK) LogError(m_log, error, kDisconnectActiveCode);
        }
    }
    CloseWatchedSocket(kDisconnectActiveCode);
    return true;
}

bool TarqTransportSocketUdpWin::CloseSocket() {
    ThreadTraceScope scope(m_log, "TarqTransportSocketUdpWin::CloseSocket()");
    BaseLock lock(m_mutex);
    if (!lock.Lock(kCloseSocketCode, m_log, "")) return false;
    if (m_multicast) {
        const std::optional<uint32_t> group = platform::ParseIPv4(m_host.ToStdString());
        if (!group || !m_socket.LeaveMulticastGroup(*group)) {
            m_log.Error(kCloseSocketCode, "", "drop membership error");
            LogError(m_log, platform::WSAGetLastError(), kCloseSocketCode);
        }
        // The membership ends with the socket.
        m_multicast = false;
    }
    // The thread is suspended before Signal wakes a waiting pass, so that no new wait should
    // follow. Datagrams still queued survive the close; ResetBuffer is what discards them.
    m_eventThread.Suspend();
    if (m_eventHdl) {
        m_watch.Signal();
        disconnectActive();
    }
    return true;
}

bool TarqTransportSocketUdpWin::Exit() {
    ThreadTraceScope scope(m_log, "TarqTransportSocketUdpWin::Exit()");
    m_exit = true;
    m_eventThread.Suspend();
    m_watch.Signal();
    m_eventThread.Exit();
    // Taken only after the thread was told to exit, as a pass that is just ending may need m_mutex
    // itself.
    BaseLock lock(m_mutex);
    if (!lock.Lock(kExitCode, m_log, "")) return false;
    // Server and broadcast sockets have m_connected false and are closed later, by end.
    if (m_connected) disconnectActive();
    return true;
}

bool TarqTransportSocketUdpWin::ResetBuffer() {
    BaseLock queue(m_sendBufferMutex);
    // A failed lock leaves the queue unchanged and still returns true.
    if (!queue.Lock(kResetBufferCode, m_log, "", "m_sendBuffer lock timeout")) return true;
    // The whole queue can go, since a datagram is sent in one piece and none is waiting half sent.
    m_sendBuffer.clear();
    return true;
}
