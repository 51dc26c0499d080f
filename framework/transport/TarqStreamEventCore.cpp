/*
 * Drives one non-blocking stream socket through its life. Adopt takes over a connected socket, or
 * Open prepares one for connect; StartPasses then starts the event thread, and each eventLoop pass
 * waits on the watch and turns what it saw into read, write, connect and close events. The mutex
 * guards the short steps on socket and flags, but eventLoop lets go of it while it waits and
 * before it calls the event methods. Connection state reaches the watch through UpdateInterest,
 * and a recorded m_peerClosed ends the pass with CloseEvent.
 */
#include "framework/transport/TarqStreamEventCore.h"

#include <optional>
#include <string>
#include <utility>

#include "framework/base/BaseLock.h"
#include "framework/base/BaseMemoryBlock.h"
#include "framework/transport/TarqStreamSocketOptions.h"
#include "framework/transport/TarqTransportLockSites.h"
#include "platform/WinsockError.h"

using namespace tarq_transport;

namespace {

constexpr int kMutexWaitMs = 3000;
constexpr int kDrainBlockSize = 65536;

}  // namespace

TarqStreamEventCore::TarqStreamEventCore(BaseLog& log, BaseLog& socketLog, const Profile& profile)
    : m_mutex(kMutexWaitMs), m_host("localhost"), m_coreLog(log), m_eventLog(socketLog), m_profile(profile) {}

// A successful Watch sets m_eventHdl and CloseActively clears it, while disconnect leaves it set.
// After a plain disconnect, Adopt is therefore still refused.
bool TarqStreamEventCore::SetUpFree(int siteCode) {
    if (!m_eventHdl) return true;
    m_coreLog.Error(siteCode, "", "m_eventHdl is not null");
    return false;
}

bool TarqStreamEventCore::Watch(int siteCode) {
    // Reading is only the starting interest; UpdateInterest replaces it as soon as connect or a
    // pass runs.
    if (m_watch.Watch(m_socket.Descriptor(), platform::kIoRead)) {
        m_eventHdl = true;
        return true;
    }
    // No loop to watch it (the descriptor table is full).
    m_coreLog.Error(siteCode, "", "mWSAEventSelect error");
    // The watch answers with a bare false, so a fixed error code is written instead of the last
    // Winsock error.
    logWsaError(m_coreLog, platform::WSAENOTSOCK, siteCode, m_profile.errorLevels);
    return false;
}

bool TarqStreamEventCore::Adopt(platform::Socket socket, bool abortiveClose) {
    if (!SetUpFree(kSetSocketCode)) return false;
    m_socket = std::move(socket);
    if (!m_socket.SetNonBlocking(true))
        logWsaError(m_coreLog, platform::WSAGetLastError(), kSetSocketCode, m_profile.errorLevels);
    ApplyStreamSocketOptions(m_coreLog, m_socket, true, abortiveClose, m_profile.errorLevels);
    if (!Watch(kSetSocketCode)) {
        // The connection is closed at once.
        m_socket.Close();
        return false;
    }
    m_connected = true;
    m_coreLog.Debug(kSetSocketCode, "", "SetSocket ok");
    return true;
}

bool TarqStreamEventCore::Open(const BaseString& host, int port, bool abortiveClose) {
    // Unlike Adopt, Open replaces a socket that is already there. The old one must leave the watch
    // before m_socket is overwritten, because the watch is tied to its descriptor.
    CloseWatchedSocket(kInitSocketCode);
    platform::Socket socket;
    if (!socket.Create(platform::SocketType::kStream, true)) {
        logWsaError(m_coreLog, platform::WSAGetLastError(), kInitSocketCode, m_profile.errorLevels);
        return false;
    }
    m_socket = std::move(socket);
    // A close code left over from the former connection would make the first pass on the new one
    // end in CloseEvent.
    m_peerClosed = -1;
    ApplyStreamSocketOptions(m_coreLog, m_socket, false, abortiveClose, m_profile.errorLevels);
    if (!Watch(kInitSocketCode)) return false;
    m_host = host;
    m_port = port;
    const std::string name = host.ToStdString();
    // An empty host keeps kAnyAddress. Any other name goes to the resolver first and is parsed as
    // a numeric address only when that finds nothing.
    std::optional<uint32_t> ip = platform::kAnyAddress;
    if (!name.empty()) {
        ip = platform::ResolveIPv4(name);
        if (!ip) ip = platform::ParseIPv4(name);
    }
    if (!ip) {
        m_coreLog.Error(kInitSocketCode, "", "server not found");
        return false;
    }
    m_addr = platform::SocketAddress{*ip, static_cast<uint16_t>(port)};
    m_coreLog.Debug(kInitSocketCode, "", "InitSocket ok");
    return true;
}

// True means connected or still connecting; m_connecting tells the two apart. A pending attempt
// gets its result later, in eventLoop.
bool TarqStreamEventCore::connect() {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kConnectCode, m_eventLog, "connect")) return false;
    if (m_connected) return true;
    if (m_exit || !m_socket.IsValid()) return false;
    if (m_socket.Connect(m_addr)) {
        m_eventLog.Debug(kConnectCode, "", "connect OK");
        m_connected = true;
        UpdateInterest();
        return true;
    }
    const int error = platform::WSAGetLastError();
    // This is the answer when an earlier attempt on the same socket has completed meanwhile, so it
    // counts as success.
    if (error == platform::WSAEISCONN) {
        m_eventLog.Debug(kConnectCode, "", "already connected ");
        m_connected = true;
        UpdateInterest();
        return true;
    }
    if (error == platform::WSAEWOULDBLOCK) {
        m_eventLog.Debug(kConnectCode, "", "connect WSAEWOULDBLOCK");
        m_connecting = true;
        // With m_connecting set and m_connected clear, the interest becomes kIoWrite alone: a
        // non-blocking connect shows its completion as write readiness.
        UpdateInterest();
        return true;
    }
    // A refusal repeated at every retry is written once.
    if (m_errorCount == 0) logWsaError(m_eventLog, error, kConnectCode, m_profile.errorLevels);
    ++m_errorCount;
    return false;
}

void TarqStreamEventCore::StartPasses() {
    m_sendEnable = true;
    // Cleared before the thread starts, since RunPasses would otherwise return after a single
    // pass.
    m_passesStopped = false;
    m_eventThread.Start(0, true, 0, -1);
}

// Repeats passes as long as they find work and returns to its caller after an idle pass, a false
// result, or a stop. The condition is tested after the pass, so at least one pass runs.
bool TarqStreamEventCore::RunPasses() {
    bool result = true;
    do {
        result = eventLoop();
    } while (result && !m_lastPassIdle && !m_exit && !m_passesStopped);
    return result;
}

void TarqStreamEventCore::SuspendEvents() {
    m_passesStopped = true;
    m_eventThread.Suspend();
    // An idle connection may be waiting without time-out. The signal ends that wait, and because
    // m_passesStopped is already set, RunPasses does not begin another pass.
    m_watch.Signal();
}

void TarqStreamEventCore::StopEvents() {
    // Set before the signal goes out, so that a pass woken by it finds m_exit and returns false
    // without reading or writing.
    m_exit = true;
    SuspendEvents();
    // The thread is stopped before the mutex is taken, so that a pass waiting for the mutex
    // does not hold the stop up.
    m_eventThread.Exit();
}

void TarqStreamEventCore::UpdateInterest() {
    unsigned interest = 0;
    if (m_connected && ReadWanted()) interest |= platform::kIoRead;
    // Write readiness is asked for only while a connect is pending or a write is held up, because
    // a connected socket is writable nearly all the time.
    if (m_connecting || (m_connected && m_waitWrite)) interest |= platform::kIoWrite;
    m_watch.SetInterest(interest);
}

// With m_eventWait 1000 and m_timeoutEvent 2, a connected socket with sending enabled and nothing
// queued or blocked gives -1; one queued entry gives 1000, so that the poll comes round to
// WriteEvent.
int TarqStreamEventCore::PassWaitMs() {
    const bool up = m_connected && !m_connecting && !m_exit;
    return TarqSocketWatch::PassWaitMs(m_eventWait, m_timeoutEvent, up, !ReadWanted(),
                                       !m_sendEnable || m_waitWrite || m_sendQueue.Count(kEventLoopCode) > 0);
}

// One pass. False ends RunPasses: the lock failed, exit was asked for, the owner closed the
// socket, or the peer's close has been reported. A failed connect still gives true, so the passes
// go on.
bool TarqStreamEventCore::eventLoop() {
    int waitMs = m_eventWait;
    {
        // The block ends before the wait: a mutex held through it would shut out connect,
        // disconnect and PeerAddress, possibly without limit.
        BaseLock lock(m_mutex);
        if (!lock.Lock(kEventLoopCode, m_eventLog, "eventLoop")) return false;
        UpdateInterest();
        waitMs = PassWaitMs();
    }
    const TarqSocketWatch::Pass pass = m_watch.Wait(waitMs);
    unsigned events = pass.events;
    // A wake-up without event or signal (a watch changed) is no time-out: wait again.
    if (pass.early) {
        m_lastPassIdle = false;
        return true;
    }
    m_lastPassIdle = events == 0 && !pass.signalled;

    if (m_lastPassIdle) {
        if (m_connected) {
            if (m_timeoutEvent & 1) ReadEvent();
            if (m_timeoutEvent & 2) WriteEvent();
        } else if (m_profile.retryWhenIdle && !m_connecting && !m_exit) {
            connect();
        }
    } else {
        if (m_exit) return false;
        {
            BaseLock lock(m_mutex);
            if (!lock.Lock(kEventLoopCode, m_eventLog, "eventLoop")) return false;
            // The owner closed the socket (CloseSocket): nothing to report.
            if (!m_socket.IsValid() || !m_eventHdl) return false;
        }
        // Error and hang-up count as well as write readiness, since a failed attempt may report
        // itself through them.
        if (m_connecting && (events & (platform::kIoWrite | platform::kIoError | platform::kIoHangUp))) {
            int error = 0;
            {
                BaseLock lock(m_mutex);
                if (!lock.Lock(kEventLoopCode, m_eventLog, "eventLoop")) return false;
                // The socket's pending error is the outcome of the connect; 0 means it succeeded.
                error = m_socket.PendingError();
                m_connecting = false;
            }
            if (error != 0) return ConnectFailed(error);
            if (m_errorCount != 0) m_eventLog.Info(kEventLoopCode, "CONNECT", m_host, m_port);
            m_errorCount = 0;
            ConnectEvent();
            // The write bit stood for the finished connect. Left in, it would also set off
            // WriteEvent below.
            events &= ~platform::kIoWrite;
        }
        if (m_connected) {
            if (events & (platform::kIoRead | platform::kIoError | platform::kIoHangUp))
                ReadEvent();
            else if (events == 0 && ReadWanted())
                ReadEvent();  // woken by a resume, a close or Exit: read what may have waited meanwhile
            // Once a close code is recorded, the write is skipped and the pass goes straight on to
            // CloseEvent.
            if ((events & platform::kIoWrite) && m_peerClosed < 0) {
                m_eventLog.Debug(kEventLoopCode, "", "WSAEnumNetworkEvents-FD_WRITE");
                WriteEvent();
            }
        }
    }
    if (m_peerClosed >= 0) {
        LogFdClose(m_peerClosed);
        // -1 means no close, 0 or more a recorded one. It is reset before CloseEvent so that one
        // close is reported once.
        m_peerClosed = -1;
        CloseEvent();
        return false;
    }
    return true;
}

bool TarqStreamEventCore::ConnectFailed(int error) {
    // Without retryWhenIdle no idle pass would reconnect, so a time-out is retried right here. The
    // count goes back to 0 first, which lets connect log a new failure.
    if (error == platform::WSAETIMEDOUT && !m_profile.retryWhenIdle) {
        m_eventLog.Error(kEventLoopCode, "connect timeout", m_host, m_port);
        m_errorCount = 0;
        connect();
        return true;
    }
    // Only the first failure of a series is written. With retryWhenIdle a time-out is counted but
    // not logged, so a refusal following it stays silent too.
    if (m_errorCount == 0 && error != platform::WSAETIMEDOUT) {
        m_eventLog.LogValue(m_profile.connectErrorLevel, kEventLoopCode, "", "FD_CONNECT error=", error);
        m_eventLog.LogValue(m_profile.connectErrorLevel, kEventLoopCode, "", m_host, m_port);
        logWsaError(m_eventLog, error, kEventLoopCode, m_profile.errorLevels);
    }
    ++m_errorCount;
    return true;
}

void TarqStreamEventCore::LogFdClose(int error) {
    const int value = m_profile.closeLogsId ? m_id : m_port;
    switch (error) {
        case platform::WSAENETDOWN:
            m_eventLog.LogValue(kLogWarn, kEventLoopCode, "FD_CLOSE NETDOWN", m_host, value);
            break;
        case platform::WSAECONNRESET:
            m_eventLog.LogValue(kLogDebug, kEventLoopCode, "FD_CLOSE CONNRESET", m_host, value);
            break;
        case platform::WSAECONNABORTED:
            m_eventLog.LogValue(kLogWarn, kEventLoopCode, "FD_CLOSE CONNABORTED", m_host, value);
            break;
        default:
            // Other codes, 0 among them, leave an entry only in the profile that logs the id; the
            // port profile writes nothing for them.
            if (m_profile.closeLogsId)
                m_eventLog.LogValue(kLogDebug, kEventLoopCode, "WSAEnumNetworkEvents-FD_CLOSE", m_host, value);
            break;
    }
}

void TarqStreamEventCore::CloseWatchedSocket(int siteCode) {
    // The watch ends while the descriptor is still open, because its number can be given to
    // another socket as soon as it is closed.
    m_watch.Unwatch();
    if (m_socket.IsValid()) {
        if (m_socket.Close())
            m_eventLog.Debug(siteCode, "", "closesocket");
        else
            logWsaError(m_eventLog, platform::WSAGetLastError(), siteCode, m_profile.errorLevels);
    }
    // The flags are cleared even when the close failed or there was no socket, so later passes and
    // sends see no connection.
    m_connected = false;
    m_connecting = false;
    m_waitWrite = false;
}

// The short way to close: only receiving is shut down and unread data is dropped, whereas
// disconnectActive ends sending first and drains.
bool TarqStreamEventCore::disconnect() {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kDisconnectCode, m_eventLog, "disconnect")) return false;
    if (m_connected) {
        if (m_socket.Shutdown(platform::ShutdownHow::kReceive))
            m_eventLog.Debug(kDisconnectCode, "", "shutdown recv");
        else
            logWsaError(m_eventLog, platform::WSAGetLastError(), kDisconnectCode, m_profile.errorLevels);
    }
    CloseWatchedSocket(kDisconnectCode);
    return true;
}

void TarqStreamEventCore::CloseActively() {
    if (!m_eventHdl) return;
    // Wakes a pass that waits without time-out; once the socket is closed, such a pass returns
    // false. A second call does nothing, as m_eventHdl is clear by then.
    m_watch.Signal();
    disconnectActive();
    m_eventHdl = false;
}

bool TarqStreamEventCore::disconnectActive() {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kDisconnectActiveCode, m_eventLog, "disconnectActive")) return false;
    if (m_connected) {
        const TarqSocketErrorLevels& levels = m_profile.errorLevels;
        if (m_socket.Shutdown(platform::ShutdownHow::kSend))
            m_eventLog.Debug(kDisconnectActiveCode, "", "shutdown send");
        else
            logWsaError(m_eventLog, platform::WSAGetLastError(), kDisconnectActiveCode, levels);
        // Closing a TCP socket with unread data can send a reset, which may cost the peer the last
        // bytes sent to it. Emptying the receive buffer first avoids that for data already here.
        BaseMemoryBlock block(kDrainBlockSize, 0, kHandleReference);
        if (block.GetCapacity() < kDrainBlockSize) {
            m_coreLog.Error(kDisconnectActiveCode, "", "memory error");
        } else {
            // Only what has already arrived is drained; nothing is waited for.
            for (;;) {
                // The loop relies on non-blocking mode to end. With 70000 bytes waiting, it may
                // read 65536, then 4464, then get WSAEWOULDBLOCK; a return of 0 means the peer has
                // finished sending.
                const int64_t count = m_socket.Recv(block.GetTop(), kDrainBlockSize);
                if (count > 0) {
                    m_eventLog.LogValue(kLogDebug, kDisconnectActiveCode, "", "recv remain data",
                                        static_cast<int>(count));
                    continue;
                }
                if (count < 0 && platform::WSAGetLastError() != platform::WSAEWOULDBLOCK)
                    logWsaError(m_eventLog, platform::WSAGetLastError(), kDisconnectActiveCode, levels);
                break;
            }
        }
        if (m_socket.Shutdown(platform::ShutdownHow::kBoth))
            m_eventLog.Debug(kDisconnectActiveCode, "", "shutdown both");
        else
            logWsaError(m_eventLog, platform::WSAGetLastError(), kDisconnectActiveCode, levels);
    }
    CloseWatchedSocket(kDisconnectActiveCode);
    return true;
}

// False covers a failed lock, no socket and no peer alike; in the first two cases address is left
// untouched.
bool TarqStreamEventCore::PeerAddress(platform::SocketAddress& address) const {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kSetSocketCode)) return false;
    return m_socket.IsValid() && m_socket.GetPeerAddress(address);
}
