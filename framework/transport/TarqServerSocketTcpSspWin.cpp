#include "framework/transport/TarqServerSocketTcpSspWin.h"

#include <algorithm>
#include <new>
#include <utility>

#include "framework/base/BaseLock.h"
#include "framework/base/ThreadTraceScope.h"
#include "framework/base/UtilSystemInfo.h"
#include "framework/transport/TarqServerSessionManager.h"
#include "framework/transport/TarqSocketErrorLog.h"
#include "framework/transport/TarqTransportSocket.h"
#include "framework/transport/TarqTransportSocketChoice.h"
#include "platform/Clock.h"
#include "platform/DescriptorLimit.h"
#include "platform/WinsockError.h"

namespace {

constexpr int kAcceptCode = 5;
constexpr int kStartCode = 6;
constexpr int kStopCode = 7;
constexpr int kBacklog = 0x7fffffff;
constexpr int kFirstBackOffMs = 10;
constexpr int kLongestBackOffMs = 1000;

void LogError(BaseLog& log, int siteCode) {
    logWsaError(log, platform::WSAGetLastError(), siteCode, kTcpSocketErrorLevels);
}

}  // namespace

TarqServerSocketTcpSspWin::TarqServerSocketTcpSspWin(int argument)
    : TarqServerSocket(BaseBodyTag{}),
      m_log(0, 0, kHandleNewValue),
      m_mutex(2000),
      m_thread(0, 0, kHandleNewValue) {
    init(argument);
}

TarqServerSocketTcpSspWin::~TarqServerSocketTcpSspWin() { end(); }

TarqServerSocket* TarqServerSocketTcpSspWin::NewInstance(int argument) {
    return new (std::nothrow) TarqServerSocketTcpSspWin(argument);
}

TarqServerSocket* TarqServerSocketTcpSspWin::CloneInstance() {
    return new (std::nothrow) TarqServerSocketTcpSspWin(m_transportType);
}

bool TarqServerSocketTcpSspWin::ReInit(int argument) {
    end();
    return init(argument);
}

bool TarqServerSocketTcpSspWin::init(int argument) {
    m_log.SetName("TarqServerSocketTcpSspWin");
    ThreadTraceScope scope(m_log, "TarqServerSocketTcpSspWin::init(%d)", argument);
    if (argument != 0) m_transportType = argument;
    m_chosenType = UtilSystemInfo().GetConfValue("TarqServerSocket.transportSocketType", m_transportType, 0, 7);
    m_thread.SetOwner(this, "TarqServerSocketTcpSspWin.m_thread");
    return true;
}

bool TarqServerSocketTcpSspWin::end() {
    Stop();
    m_thread.Exit();
    return true;
}

bool TarqServerSocketTcpSspWin::Start(int port) {
    ThreadTraceScope scope(m_log, "TarqServerSocketTcpSspWin::Start(%d)", port);
    BaseLock lock(m_mutex);
    if (!lock.Lock(kStartCode, m_log, "")) return false;
    if (port < 0 || port > 65535) return false;
    m_port = port;
    platform::Socket socket;
    if (!socket.Create(platform::SocketType::kStream, false)) {
        LogError(m_log, kStartCode);
        return false;
    }
    if (!socket.SetReuseAddress(true)) LogError(m_log, kStartCode);
    if (!socket.Bind(platform::SocketAddress{platform::kAnyAddress, static_cast<uint16_t>(port)}) ||
        !socket.Listen(kBacklog)) {
        LogError(m_log, kStartCode);
        return false;
    }
    m_socket = std::move(socket);
    const long limit = platform::DescriptorLimit();
    m_descriptorBound = limit > kDescriptorReserve ? limit - kDescriptorReserve : -1;
    m_acceptFailures = 0;
    m_running = true;
    m_thread.Start(0, true, 1, -1);
    return true;
}

// The next accept waits 10 ms after the first failure of a run, twice as long after each
// further one, at most 1 s; a connection handed on ends the run.
void TarqServerSocketTcpSspWin::BackOff() {
    const int shift = std::min(m_acceptFailures, 7);
    ++m_acceptFailures;
    m_thread.Restart(false, 0, std::min(kFirstBackOffMs << shift, kLongestBackOffMs));
}

bool TarqServerSocketTcpSspWin::ThreadCall(int) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kAcceptCode, m_log, "")) return false;
    if (!m_running) return false;
    platform::Socket accepted = m_socket.Accept(false);
    if (!accepted.IsValid()) {
        if (m_running) {
            LogError(m_log, kAcceptCode);
            BackOff();
        }
        return false;
    }
    // A blocked accept took its number when it began: the table may have emptied since.
    if (m_descriptorBound >= 0 && accepted.Descriptor() >= m_descriptorBound) accepted.MoveToLowestDescriptor();
    if (m_descriptorBound >= 0 && accepted.Descriptor() >= m_descriptorBound) {
        // Closed with its scope: the descriptors left are the program's own.
        m_log.LogValue(kLogWarn, kAcceptCode, "", "descriptor reserve", accepted.Descriptor());
        return false;
    }

    const TarqTransportSocketChoice choice = ChooseAcceptedTransport(m_chosenType);
    TarqTransportSocket transport(choice.argument, choice.typeIndex, kHandleReference);
    TarqTransportSocketBody* body = TarqTransportSocketBody::Of(transport);
    if (!body) {
        // Nobody would serve it: the connection is closed at once (the socket goes with scope).
        m_log.LogValue(kLogError, kAcceptCode, "", "transport create error", m_chosenType);
        BackOff();
        return false;
    }
    if (!body->SetSocket(std::move(accepted))) {
        // Its socket is closed; at the descriptor limit the next accept waits (the back-off
        // run ends with the next connection that is handed on).
        m_log.LogValue(kLogError, kAcceptCode, "", "SetSocket error", m_chosenType);
        BackOff();
        return false;
    }
    // A transport the manager did not take is released here, and its socket closed with it.
    TarqServerSessionManager manager;
    if (manager.AddTransportSocket(transport)) {
        m_acceptFailures = 0;
        return true;
    }
    BackOff();
    return false;
}

bool TarqServerSocketTcpSspWin::Stop() {
    ThreadTraceScope scope(m_log, "TarqServerSocketTcpSspWin::Stop()");
    m_thread.Suspend();
    if (!m_running) return false;
    m_running = false;
    m_log.Debug(kStopCode, "", "1");
    // Wakes an accept that is blocked on the socket; the accept thread then lets the lock go.
    m_socket.Shutdown(platform::ShutdownHow::kBoth);
    {
        BaseLock lock(m_mutex);
        if (!lock.Lock(kStopCode, m_log, "")) return false;
        m_socket.Close();
    }
    m_log.Debug(kStopCode, "", "3");
    platform::SleepMilliseconds(1);
    {
        BaseLock lock(m_mutex);
        lock.Lock(kStopCode, m_log, "", "mutex timeout", 6);
        m_log.Debug(kStopCode, "", "4");
    }
    platform::SleepMilliseconds(100);
    return true;
}
