#pragma once

#include <atomic>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMemoryBlock.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/base/BaseObjetListLock.h"
#include "framework/base/BaseStopWatch.h"
#include "framework/base/BaseThread.h"
#include "framework/transport/TarqPacketCodec.h"
#include "framework/transport/TarqServerSession.h"
#include "framework/transport/TarqTransportSocket.h"
#include "framework/values/TarqMessage.h"

class TarqTransportSocketTcpWin;

// The text-packet layer (index 3 of the transport table): a text-packet connection over an inner
// plain TCP transport (index 2), whose client it is. Received blocks are parsed into messages by
// the packet reader; complete packets go to the client set by SetClient (client side) or to the
// server session that the server-session manager finds or makes for the connection (accepted
// side). Messages given to Send are encoded at once, on the caller's thread, into a packet of
// their own (the caller's message is only read, but for a frame in mode 4: its header, written
// once without the packet line's prefix, is kept in the frame's header block for every
// connection that sends the frame, each copying it behind its own prefix). When nothing waits
// before the packet (its queue empty, a frame's also the control queue, no hand-over under way,
// the inner transport not busy) the caller's thread hands it to the inner transport, which
// writes it; otherwise it is queued:
// "DATA" frames (type 7) in the data queue, all others in the control queue, each bounded to 128
// entries (one more empties that queue); the sender writes those backlogs, control messages
// first, and thins a backlog of 9 or more frames by four before each frame it sends.
//
// Thread mode (the init argument, overridden by the tuning value
// "TarqTransportSocketSsp.useShare"): parse runs on the own parser thread (modes 0, 3, 4) or a
// share thread of the client-session manager (1, 2); sending on the own send thread (0, 2), a
// share thread (1, 3), or in mode 4 control messages on the own send thread and frames on a
// share thread. A parse call makes reader runs while received bytes wait, at most 16, then asks
// for the next call, so that a share thread serves its other owners in between.
//
// Destruction first stops the inner transport (no more events), then the own threads and the
// share-thread registrations, waiting for calls that run; runs that start meanwhile see the
// exit flag and return.
//
// Lock order: the main lock (parse runs and the operations that set the connection up, reset
// or end it), then the hand-off lock (taking a message out of a queue and giving it to the inner
// transport; the STOP purge), then a list's lock, then the inner transport's locks. Send and
// Recv never take the main lock.
class TarqTransportSocketSsp : public TarqTransportSocketBody, private TarqPacketCodec::Sink {
public:
    using TarqTransportSocket::operator=;

    // Members only; NewInstance runs the initialisation.
    explicit TarqTransportSocketSsp(int argument);
    ~TarqTransportSocketSsp() override;

    // 1 parse run, 2 sendBuffer, 4 sendCtrlBuffer, 5 sendDataBuffer; any other kind false.
    bool ThreadCall(int kind) override;
    // Refuses everything from now on, makes the inner transport exit, lets go of the session.
    bool Exit() override;
    // Connection events of the inner transport: to the client (client side), or the end of an
    // accepted connection (type 3 or 5), which the next parse run tears down. Answers 2.
    int Message(TarqMessage& message, int argument) override;
    // From the inner transport on its event thread: type 8 (may it read? -1 while more than 4
    // received blocks wait), type 10 (its queue has room again), anything else received bytes
    // (the data block is the layer's from then on: a payload may be handed on in it).
    // 0 once closed or exited.
    int Recv(TarqMessage& message, int argument) override;
    // Encodes the message and writes it on the calling thread when nothing waits before it, else
    // queues it; false when closed or exited, when it cannot be carried ("headerToMemory error"),
    // on a lock time-out or an overflow (the queue is emptied). The calling thread may so enter the
    // inner transport's send and, when the connection fails there, the close event.
    bool Send(TarqMessage& message) override;
    TarqTransportSocket* NewInstance(int argument) override;
    // A fresh body whose initialisation has not run.
    TarqTransportSocket* CloneInstance() override;

    // The client of a connection this layer opens (not owned, never referenced).
    bool SetClient(BaseMessagingObject* client, int argument) override;
    // Client side: the connection's session number is id; the inner transport connects.
    bool InitSocket(const BaseString& host, int port, int id) override;
    // Active close by the inner transport; the next parse run empties every list.
    bool CloseSocket() override;
    bool Start() override;
    // Empties both send queues, the received blocks and the reader's blocks.
    bool ResetBuffer() override;
    // Non-zero: every message handed to the client carries the packet's raw header text in its
    // header block.
    bool SetRequestHeaderData(int flag) override;

    bool ReInit(int argument) override;
    // Accepted side: adopts the connection's socket (the inner transport owns it).
    bool SetSocket(platform::Socket socket) override;
    bool GetPeerAddress(platform::SocketAddress& address) const override;

    // The connection's session number (-1 none).
    int GetSessionNumber() const { return m_sessionNumber.load(std::memory_order_acquire); }
    // Messages waiting in the control and the data queue (0 on a lock time-out).
    int GetQueuedCount(bool data);

private:
    bool init(int argument);
    bool end();
    bool parthMemory();
    bool moveReceived();
    bool sendLoop(bool control, bool data);
    int sendOne(BaseObjetListLock<TarqMessage>& queue, bool thin, int code);
    bool completeClient(TarqMessage& message, BaseMessagingObject* client);
    bool completeServer(TarqMessage& message);
    bool bindSession(TarqMessage& message);
    void tearDown();
    void requestRecvThread();
    void requestSendThread(bool data);
    void capture(int code);
    // The inner transport takes another message; a refusal brings its type-10 report later.
    bool InnerHasRoom();
    bool ClearQueue(BaseObjetListLock<TarqMessage>& queue, int code, const char* timeoutText);
    // Mode 4: the frame's header for this connection, its shared part copied behind the
    // connection's prefix; empty when it cannot be carried.
    BaseMemoryBlock FrameHeader(TarqMessage& message);
    // The frame's header from the command word on, as the frame carries it for every connection
    // (written into it when it has no header block yet).
    BaseMemoryBlock SharedFrameHeader(TarqMessage& message);

    // TarqPacketCodec::Sink, on the parse thread.
    bool OnPacket(TarqMessage& message) override;
    bool IsActive() override;

    BaseMutexRef m_mutex{3000};
    BaseMutexRef m_handOff{3000};
    BaseLog m_log{0, 0, kHandleNewValue};
    BaseLog m_captureLog{0, 0, kHandleNewValue};
    TarqTransportSocket m_socket{0, 0, kHandleNull};
    // m_socket's body, asked directly whether its queue takes another message.
    TarqTransportSocketTcpWin* m_inner = nullptr;
    std::atomic<bool> m_exit{false};
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_tornDown{false};
    std::atomic<bool> m_active{false};
    std::atomic<bool> m_readAllowed{true};
    // A parse run has been asked for and has not started yet.
    std::atomic<bool> m_parseRequested{false};
    // A send run has been asked for and has not started yet: the control run (in modes other
    // than 4 the one run), the frame run of mode 4.
    std::atomic<bool> m_sendRequested[2] = {false, false};
    BaseObjetListLock<BaseMemoryBlock> m_recvBuffer;
    // The blocks the reader consumes (m_recvBufferIn) live in the reader; parse runs only.
    TarqPacketCodec m_reader;
    BaseObjetListLock<TarqMessage> m_sendBuffer;
    BaseObjetListLock<TarqMessage> m_sendDataBuffer;
    TarqMessage m_resumeMessage{0, 0, kHandleNull};
    TarqServerSession m_session{0, 0, kHandleNull};
    // Accepted side: the layer keeps itself alive until its connection is torn down or it
    // exits, so that a parse run never takes a reference to a body that is being destroyed.
    TarqTransportSocket m_self{0, 0, kHandleNull};
    std::atomic<int> m_sessionNumber{-1};
    std::atomic<BaseMessagingObject*> m_client{nullptr};
    std::atomic<int> m_clientArgument{0};
    std::atomic<bool> m_requestHeader{false};
    BaseStopWatch m_encodeTime{0, 0, kHandleNewValue};
    BaseStopWatch m_decodeTime{0, 0, kHandleNewValue};
    std::atomic<int> m_parserShare{-1};
    std::atomic<int> m_senderShare{-1};
    int m_useShare = 0;
    BaseThread m_sendThread{0, 0, kHandleNull};
    BaseThread m_parserThread{0, 0, kHandleNull};
};
