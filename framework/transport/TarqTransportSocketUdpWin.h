#pragma once

#include <atomic>
#include <deque>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMemoryBlock.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/base/BaseStopWatch.h"
#include "framework/base/BaseString.h"
#include "framework/base/BaseThread.h"
#include "framework/transport/TarqSocketWatch.h"
#include "framework/transport/TarqTransportSocket.h"
#include "framework/values/TarqMessage.h"
#include "platform/Socket.h"

// The datagram body (index 1 of the transport table): one non-blocking UDP socket watched by an
// EventLoop on a dedicated event thread ("TarqTransportSocketUdpWin.m_eventThread"), in one of
// three set-ups: client (InitSocket: connected to one peer, or sending every datagram to a
// broadcast address), server (InitServer: bound to a port, receiving from anyone) and multicast
// (InitMulticast: bound to a port and joined to a group). Server and multicast are receive-from
// mode: each datagram reaches the client's Recv(message, client argument) with the datagram as
// data block and the sender's 16-byte Winsock address as header block, and each datagram sent
// goes to the address at the start of its message's header block (so a received message sent
// back answers its sender). Each message given to Send is one datagram of its data block.
//
// A datagram larger than the receive block is recognised and dropped with a log entry, never
// delivered cut. The send queue keeps at most 21 datagrams and drops the oldest.
class TarqTransportSocketUdpWin : public TarqTransportSocketBody {
public:
    using TarqTransportSocket::operator=;

    // Members only; NewInstance runs the initialisation.
    explicit TarqTransportSocketUdpWin(int argument);
    ~TarqTransportSocketUdpWin() override;

    // Kind 0: one event-loop pass; 1: one read pass; other kinds false.
    bool ThreadCall(int kind) override;
    // Final: marks the transport closed, stops the event thread and closes the socket.
    bool Exit() override;
    // Queues the data block as one datagram and runs the send loop on the calling thread. In
    // receive-from mode a message whose header block does not begin with a Winsock address is
    // refused (false, "send address error"); false also when the queue lock times out.
    bool Send(TarqMessage& message) override;
    TarqTransportSocket* NewInstance(int argument) override;
    TarqTransportSocket* CloneInstance() override;

    bool SetClient(BaseMessagingObject* client, int argument) override;
    // Client set-up: host (a name or dotted address) and port; a host whose part behind its third
    // dot is "255" is a broadcast address. The third argument is not used.
    bool InitSocket(const BaseString& host, int port, int id) override;
    bool InitServer(int port) override;
    // Multicast set-up on the group (dotted IPv4 text) and port; the other arguments are not used.
    // A run of failures is logged once, and the first success after it tells their number.
    bool InitMulticast(const BaseString& group, int port, const BaseString& interfaceText, int reserved1,
                       int reserved2) override;
    // Leaves the group, stops the event passes and closes the socket; no event to the client.
    bool CloseSocket() override;
    bool Start() override;
    bool ResetBuffer() override;
    // The receive block size of client-set-up reads (default 2048); receive-from reads use 65536.
    void SetOption(int size) override;

    bool ReInit(int argument) override;
    // Adopts a socket made elsewhere; the owner calls Start.
    bool SetSocket(platform::Socket socket) override;

private:
    struct QueuedDatagram {
        BaseMemoryBlock data;
        BaseMemoryBlock address;
    };

    bool init(int argument);
    bool end();
    bool connect();
    bool disconnect();
    bool disconnectActive();
    bool eventLoop();
    bool ReadEvent();
    bool ReadEventServer();
    bool WriteEvent();
    bool CloseEvent();
    bool sendBuffer();

    bool OpenSocket(int siteCode);
    bool Watch(int siteCode);
    void CloseWatchedSocket(int siteCode);
    void UpdateInterest();
    void SetReceiveBuffer(int siteCode);
    void Deliver(const BaseMemoryBlock& data, const BaseMemoryBlock* address);
    BaseMessagingObject* Client() const { return m_client.load(std::memory_order_acquire); }

    BaseMutexRef m_mutex;
    BaseLog m_log;
    platform::Socket m_socket;
    TarqSocketWatch m_watch;
    bool m_eventHdl = false;
    std::atomic<bool> m_exit{false};
    std::atomic<bool> m_serverMode{false};
    bool m_broadcast = false;
    bool m_multicast = false;
    BaseString m_host;
    int m_port = 1984;
    platform::SocketAddress m_addr;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_waitWrite{false};
    std::atomic<int> m_recvSize{2048};
    BaseMutexRef m_sendBufferMutex;
    std::deque<QueuedDatagram> m_sendBuffer;
    std::atomic<BaseMessagingObject*> m_client{nullptr};
    std::atomic<int> m_clientArg{0};
    int m_errorCount = 0;
    BaseStopWatch sendTime;
    BaseStopWatch recvBufTime;
    BaseThread m_eventThread;
};
