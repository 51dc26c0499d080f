#pragma once

#include <atomic>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseStopWatch.h"
#include "framework/base/BaseString.h"
#include "framework/transport/TarqStreamEventCore.h"
#include "framework/transport/TarqTransportSocket.h"
#include "framework/values/TarqMessage.h"
#include "platform/Socket.h"

// The plain TCP body (index 2 of the transport table): one non-blocking stream socket watched by
// an EventLoop on a dedicated event thread ("TarqTransportSocketTcpWin.m_eventThread"), on the
// event core it shares with the fused socket (TarqStreamEventCore). It moves
// bytes only: what arrives is read in blocks of at most 65536 bytes, each handed to the client as
// the data block of a new message; every message given to Send is queued and written with one
// gathered send of its header block, its data blocks and "\r\n\r\n".
//
// The client (in the system the text-packet layer) talks to it with message types: before each
// read it is asked with a type-8 message whether it takes data (-1: no, reading pauses until it
// sends a type-9 message); Send with type 8 asks whether another message may be queued (false at
// 16); a type-10 message tells it that the queue has room again; type-3 messages carry connection
// events (code 4 connected, client side only; code 0 closed); a sent type-5 message ends the
// connection and is handed back through the client's Message.
//
// Sends never cut a message: a message the socket takes only in part, or not at all for now,
// stays at the head of the queue with the count of bytes sent, and the rest goes out when the
// socket is writable again, before any later message. Data that arrives together with the peer's
// close is delivered before the close event. Without a client, data and events reach no one.
//
// A wait of the event thread lasts at most "eventWaitTimeout" ms (2000) while a poll after it has
// something to do: reading paused by the client, a queued or blocked send, no connection. A
// connected socket that is read, with nothing to send, waits without time-out: a poll would find
// nothing the watch does not report, and an idle connection then costs no wake-ups.
class TarqTransportSocketTcpWin : public TarqTransportSocketBody, private TarqStreamEventCore {
public:
    using TarqTransportSocket::operator=;

    // Members only; NewInstance runs the initialisation.
    explicit TarqTransportSocketTcpWin(int argument);
    ~TarqTransportSocketTcpWin() override;

    // Kind 0: one pass of the event loop; any other kind false.
    bool ThreadCall(int kind) override;
    // The event thread is to end (also at the program's end with the transport still open): the
    // pass waiting on the watch returns and no pass follows it.
    void EndThreadCall() override;
    // Marks the transport closed, stops the event thread and closes the socket actively (what has
    // already arrived is drained, then the connection is reset).
    bool Exit() override;
    // By type: 8 asks for room in the queue, 9 resumes reading, any other is queued and the send
    // loop runs on the calling thread. false once the transport is closed.
    bool Send(TarqMessage& message) override;
    // A new body on which the initialisation has run with the argument.
    TarqTransportSocket* NewInstance(int argument) override;
    // A new body without initialisation.
    TarqTransportSocket* CloneInstance() override;

    bool SetClient(BaseMessagingObject* client, int argument) override;
    // Creates a socket and starts connecting to host:port (an empty host is the any-address,
    // which is refused); id is written with the close entries. true once the connection attempt is
    // under way, whatever its outcome.
    bool InitSocket(const BaseString& host, int port, int id) override;
    // Binds a stream socket to the port without listening (no part of the system uses it).
    bool InitServer(int port) override;
    // Active close without an event to the client.
    bool CloseSocket() override;
    // Starts the event thread (calls back to back).
    bool Start() override;
    // Discards every queued message but one already partly sent.
    bool ResetBuffer() override;

    bool ReInit(int argument) override;
    // Whether the queue takes another message (fewer than 16 wait). After a refusal the client
    // hears a type-10 message once the queue has room again. Send answers a type-8 message so.
    bool HasRoom();
    // Adopts a connected socket (server side); the owner calls Start.
    bool SetSocket(platform::Socket socket) override;
    bool GetPeerAddress(platform::SocketAddress& address) const override;

private:
    bool init(int argument);
    bool end();
    bool sendBuffer();

    // TarqStreamEventCore, on the event thread.
    bool ReadEvent() override;
    bool WriteEvent() override;
    // Connected: the client hears of it, and what was queued meanwhile goes out.
    bool ConnectEvent() override;
    bool CloseEvent() override;
    bool ReadWanted() override { return m_recvEnable; }

    void CaptureSent(const TarqMessage& message);
    BaseMessagingObject* Client() const { return m_client.load(std::memory_order_acquire); }

    BaseLog m_log;
    BaseLog m_captureLog;
    BaseLog m_socketLog;
    TarqMessage m_recvCheckMessage;
    TarqMessage m_sendReadyMessage;
    std::atomic<bool> m_recvEnable{true};
    std::atomic<bool> m_sendReady{true};
    std::atomic<BaseMessagingObject*> m_client{nullptr};
    std::atomic<int> m_clientArg{0};
    BaseStopWatch recvBufTime;
};
