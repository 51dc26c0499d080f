#pragma once

#include <atomic>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/base/BaseThread.h"
#include "framework/transport/TarqServerSocket.h"
#include "platform/Socket.h"

// The listening socket body (index 0 of the server-socket table). Its thread
// "TarqServerSocketTcpSspWin.m_thread" accepts one connection per call, makes a transport for
// it by the tuning value "TarqServerSocket.transportSocketType" (1 to 5: the text-packet layer
// with the mode 0 to 4; 6 and 7: the fused socket with 0 and 1; 0 and any other value: the
// text-packet layer with 0), hands it the socket and gives it to the server-session manager,
// which starts it. An accepted connection that cannot be handed on is closed at once, and so is
// one whose descriptor lies within kDescriptorReserve of the process's descriptor limit (read at
// Start): the program keeps that many for its own files and client connections, and a flood of
// silent connections drains from the backlog instead of waiting in it. While
// accept, or the set-up of the connections it takes (at the descriptor limit), keeps failing, the
// next try waits longer each time (10 ms doubling up to 1 s).
class TarqServerSocketTcpSspWin : public TarqServerSocket {
public:
    using TarqServerSocket::operator=;

    // Runs the initialisation with the argument: a non-zero argument replaces the default
    // transport type 5 (the default of the tuning value).
    explicit TarqServerSocketTcpSspWin(int argument);
    ~TarqServerSocketTcpSspWin() override;

    TarqServerSocket* NewInstance(int argument) override;
    TarqServerSocket* CloneInstance() override;

    // One accept (blocking until a connection comes or Stop); false when nothing was handed on.
    bool ThreadCall(int kind) override;
    bool Start(int port) override;
    // Returns once the accept thread has left the listening socket, about 100 ms later.
    bool Stop() override;

    // Stop, then the initialisation again with the argument.
    virtual bool ReInit(int argument);

    // The transport type chosen for accepted connections (the tuning value, 0 to 7).
    int GetTransportType() const { return m_chosenType; }

private:
    bool init(int argument);
    bool end();
    void BackOff();

    static constexpr long kDescriptorReserve = 64;

    BaseLog m_log;
    BaseMutexRef m_mutex;
    BaseThread m_thread;
    std::atomic<bool> m_running{false};
    int m_port = 0;
    platform::Socket m_socket;
    int m_transportType = 5;
    int m_chosenType = 5;
    int m_acceptFailures = 0;
    // Accepted descriptors from here on are closed at once; -1: no bound.
    long m_descriptorBound = -1;
};
