#pragma once

#include <atomic>
#include <cstddef>
#include <deque>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMemoryBlock.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/base/BaseStopWatch.h"
#include "framework/base/BaseString.h"
#include "framework/base/BaseThread.h"
#include "framework/transport/TarqPacketCodec.h"
#include "framework/transport/TarqServerSession.h"
#include "framework/transport/TarqStreamEventCore.h"
#include "framework/transport/TarqTransportSocket.h"
#include "framework/values/TarqMessage.h"
#include "platform/Socket.h"

// The fused TCP text-packet socket (index 0 of the transport table): one object that owns a
// non-blocking TCP socket watched by an EventLoop on its event thread ("socket.event"), on the
// event core it shares with the plain TCP transport (TarqStreamEventCore), cuts the
// received bytes into text packets with the packet reader in its fused framing (see
// TarqPacketCodec::Framing) and writes each message as one text
// packet with one gathered send. Parse runs and send runs go to its own threads ("socket.parser")
// or, in thread mode 1 (the init argument, overridden by "TarqTransportSocketTcpSspWin.useShare"),
// to share threads of the client-session manager.
//
// Received packets go to the client set by SetClient (client side) or to the server session that
// the server-session manager finds or makes for the connection (accepted side); a packet whose
// session number differs from the connection's is handled by the connection's own session, with
// "/header/session" holding the connection's number. An answer of 1 or -1 sends the message back.
//
// Bounds: at most "recvBufferNum" + 1 received blocks of 64 KB wait for the parser; reading pauses
// when they are full and resumes as soon as the parser has taken them, so no received byte is ever
// dropped. A message sent while none waits is written on the caller's thread; at most
// "sendBufferNum" + 1 messages wait for the send thread; a new one drops the oldest not yet begun. A message the socket takes only in part stays first until it is complete. With
// "TarqTransportSocketTcpSspWin.timeoutEvent" 2 or 3, "DATA" messages are refused while the socket
// is backed up. The close of the connection reaches the client (or the session) after every
// packet received before it.
class TarqTransportSocketTcpSspWin : public TarqTransportSocketBody,
                                     private TarqStreamEventCore,
                                     private TarqPacketCodec::Sink {
public:
    using TarqTransportSocket::operator=;

    // Members only; NewInstance runs the initialisation.
    explicit TarqTransportSocketTcpSspWin(int argument);
    ~TarqTransportSocketTcpSspWin() override;

    // 0 event-loop pass, 1 parse run, 2 send run, 3 read; any other kind false.
    bool ThreadCall(int kind) override;
    // Refuses everything from now on, stops the threads (waiting for a parse or send run in
    // progress on another thread), closes the socket actively and lets go of the session.
    bool Exit() override;
    // Encodes the message as a packet (the caller's message is only read) and queues it, writing
    // it on the calling thread when it is the only one (see above); false
    // when the message is dropped: a "DATA" message while the socket is backed up, a message that
    // cannot be carried ("headerToMemory error"), a lock time-out, or after Exit.
    bool Send(TarqMessage& message) override;
    TarqTransportSocket* NewInstance(int argument) override;
    TarqTransportSocket* CloneInstance() override;

    // The client (not owned, never referenced); the integer is not kept.
    bool SetClient(BaseMessagingObject* client, int argument) override;
    // Client side: connects to host:port with session number id, retrying at every wait
    // time-out while refused. true once under way.
    bool InitSocket(const BaseString& host, int port, int id) override;
    // Active close without an event to the client.
    bool CloseSocket() override;
    bool Start() override;
    // Discards the messages waiting to be sent (one already partly sent is completed) and the
    // received blocks not yet parsed.
    bool ResetBuffer() override;
    // Non-zero: every message handed to the client carries its packet header in its header block.
    bool SetRequestHeaderData(int flag) override;

    bool ReInit(int argument) override;
    // Accepted side: adopts the connection's socket; the server-session manager calls Start.
    bool SetSocket(platform::Socket socket) override;
    bool GetPeerAddress(platform::SocketAddress& address) const override;

    // The connection's session number (-1 none).
    int GetSessionNumber() const { return m_sessionNumber.load(std::memory_order_acquire); }

private:
    bool init(int argument);
    bool end();
    bool parthMemory();
    bool sendBuffer();
    bool completePacket(TarqMessage& message);
    void StopThreads();

    // TarqPacketCodec::Sink, on the parse thread.
    bool OnPacket(TarqMessage& message) override;

    // TarqStreamEventCore, on the event thread (ReadEvent also as ThreadCall kind 3).
    bool ReadEvent() override;
    bool WriteEvent() override;
    // Connected: the client hears of it, and the sender is woken for what was queued meanwhile.
    bool ConnectEvent() override;
    // The socket is closed at once; the close event goes out from the parse thread once every
    // packet received before the close has been handed on.
    bool CloseEvent() override;
    // Reading goes on while the parser keeps up and the connection has not closed.
    bool ReadWanted() override { return !m_readPaused && !m_closing; }

    void WakeParser();
    void WakeSender();
    void DeliverClose();
    void Capture(const char* text, const BaseMemoryBlock& header, int code);
    // Whether the close skips TIME_WAIT ("disableTimeWait", 1 by default).
    static bool AbortiveClose();
    TarqTransportSocket Self();
    BaseMessagingObject* Client() const { return m_client.load(std::memory_order_acquire); }

    // Serialises parse runs (the reader and the session), apart from the socket's lock.
    BaseMutexRef m_parseMutex;
    BaseLog m_log;
    BaseLog m_captureLog;
    // Reading waits until the parser has taken the received blocks.
    std::atomic<bool> m_readPaused{false};
    // CloseEvent has run (once per connection).
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_closePending{false};
    std::atomic<bool> m_closeDelivered{false};
    BaseMutexRef m_recvMutex;
    std::deque<BaseMemoryBlock> m_recvBuffer;
    TarqPacketCodec m_reader;
    TarqServerSession m_session;
    std::atomic<int> m_sessionNumber{-1};
    std::atomic<BaseMessagingObject*> m_client{nullptr};
    std::atomic<bool> m_requestHeader{false};
    int m_useShare = 0;
    std::atomic<int> m_parserShare{-1};
    std::atomic<int> m_senderShare{-1};
    size_t m_recvLimit = 10;
    size_t m_sendLimit = 5;
    BaseStopWatch m_sendIn;
    BaseStopWatch m_sendOut;
    BaseStopWatch m_decodeTime;
    BaseThread m_sendThread;
    BaseThread m_parserThread;
};
