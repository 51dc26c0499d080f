#pragma once

#include "framework/base/BaseHandle.h"
#include "framework/base/BaseString.h"
#include "platform/Socket.h"

class TarqMessage;

// The one interface through which sessions, service objects and the listening socket use a
// connection: an object-family handle over a body of the transport table
// (TarqTransportSocketFactory, 8 slots):
//   0 TarqTransportSocketTcpSspWin  TCP with its own text-packet framing
//   1 TarqTransportSocketUdpWin     datagrams
//   2 TarqTransportSocketTcpWin     plain TCP bytes, event driven
//   3 TarqTransportSocketSsp        text packets over an inner index-2 body
// The init argument given to the table reaches the body's initialisation (the thread mode of
// the text-packet bodies). A handle without body answers every operation with the default
// noted beside it; a body answers an operation it does not implement the same way.
//
// A transport talks back to its client (set by SetClient) through the client's Recv(message,
// client argument) for received data and Message(event, 0) for connection events (type 3:
// code 4 connected, code 0 closed).
class TarqTransportSocket : public BaseObjectHandle<TarqTransportSocket> {
public:
    using Family = BaseObjectHandle<TarqTransportSocket>;

    // Type indexes of the transport table.
    static constexpr int TYPE_TCP_SSP = 0;
    static constexpr int TYPE_UDP = 1;
    static constexpr int TYPE_TCP = 2;
    static constexpr int TYPE_SSP = 3;
    static constexpr int TABLE_SIZE = 8;

    // Codes of the connection events (messages of type 3) a transport hands its client.
    static constexpr int EVENT_CLOSED = 0;
    static constexpr int EVENT_CONNECTED = 4;
    // The most blocks of a message's data list the stream transports send; a message with more
    // is dropped ("multiData size error").
    static constexpr int MAX_DATA_LIST = 77;

    // A handle without body.
    TarqTransportSocket() : Family(0, 0, kHandleNull) {}
    TARQ_HANDLE_CONSTRUCTORS(TarqTransportSocket, Family)

    // Deep copy (a body that cannot be cloned leaves the handle without body).
    virtual TarqTransportSocket& operator=(const TarqTransportSocket& h) {
        CopyAssign(h);
        return *this;
    }

    // Forwarded; -1 without body.
    int Message(TarqMessage& message, int argument) override;
    // Never forwarded: 2. A transport calls its client's Recv directly.
    int Recv(TarqMessage& message, int argument) override;
    // Queues the message for sending; false without body.
    bool Send(TarqMessage& message) override;

    // The object that receives data and events (not owned, never referenced) and the integer
    // passed back with every Recv; false without body.
    virtual bool SetClient(BaseMessagingObject* client, int argument);
    // Client side: connects to host and port; id is the session number for the text-packet
    // bodies. false without body.
    virtual bool InitSocket(const BaseString& host, int port, int id);
    // Binds to the port on every interface; false without body.
    virtual bool InitServer(int port);
    // Binds to the port and joins the group (dotted IPv4 text). The interface text and the
    // two integers are reserved. false without body.
    virtual bool InitMulticast(const BaseString& group, int port, const BaseString& interfaceText = BaseString(),
                               int reserved1 = 0, int reserved2 = 0);
    // Closes the connection without an event to the client; false without body.
    virtual bool CloseSocket();
    // Starts the transport's threads; false without body.
    virtual bool Start();
    // Discards every message queued for sending; false without body.
    virtual bool ResetBuffer();
    // Asks for the received packet's header text in each message's header block; false
    // without body.
    virtual bool SetRequestHeaderData(int flag);
    // Body-specific option (the UDP receive block size); nothing without body.
    virtual void SetOption(int value);

protected:
    explicit TarqTransportSocket(BaseBodyTag) : Family(BaseBodyTag{}) {}

    friend class TarqTransportSocketBody;
};

using TarqTransportSocketFactory = BaseFactory<TarqTransportSocket>;

// The base of every transport body: the two operations that bodies add behind the interface
// and that the handle does not offer.
class TarqTransportSocketBody : public TarqTransportSocket {
public:
    using TarqTransportSocket::operator=;

    // Runs the body's initialisation again with the argument.
    virtual bool ReInit(int argument) = 0;
    // Adopts a connected socket accepted elsewhere (server side). The body owns it from now
    // on, also when it answers false.
    virtual bool SetSocket(platform::Socket socket) = 0;
    // The remote address of the connection; false when there is none (also the answer of a
    // body that does not know it). The server-session manager re-attaches a session to a new
    // connection only from the address of the session's previous one.
    virtual bool GetPeerAddress(platform::SocketAddress& address) const;

    // The body of a transport handle, or null when it has none.
    static TarqTransportSocketBody* Of(const TarqTransportSocket& handle);

protected:
    TarqTransportSocketBody() : TarqTransportSocket(BaseBodyTag{}) {}
};
