/*
 * Passes each operation on a transport handle to the body behind it, or gives a fixed answer when
 * there is none. Bodies derive from the same class, so an operation that a body does not override
 * lands in these methods again and gets the same fixed answer. Recv is the exception and does not
 * look at the body.
 */
#include "framework/transport/TarqTransportSocket.h"

int TarqTransportSocket::Message(TarqMessage& message, int argument) {
    return GetBody() ? GetBody()->Message(message, argument) : -1;
}

int TarqTransportSocket::Recv(TarqMessage&, int) { return 2; }

bool TarqTransportSocket::Send(TarqMessage& message) { return GetBody() ? GetBody()->Send(message) : false; }

bool TarqTransportSocket::SetClient(BaseMessagingObject* client, int argument) {
    return GetBody() ? GetBody()->SetClient(client, argument) : false;
}

bool TarqTransportSocket::InitSocket(const BaseString& host, int port, int id) {
    return GetBody() ? GetBody()->InitSocket(host, port, id) : false;
}

bool TarqTransportSocket::InitServer(int port) { return GetBody() ? GetBody()->InitServer(port) : false; }

bool TarqTransportSocket::InitMulticast(const BaseString& group, int port, const BaseString& interfaceText,
                                        int reserved1, int reserved2) {
    return GetBody() ? GetBody()->InitMulticast(group, port, interfaceText, reserved1, reserved2) : false;
}

bool TarqTransportSocket::CloseSocket() { return GetBody() ? GetBody()->CloseSocket() : false; }

bool TarqTransportSocket::Start() { return GetBody() ? GetBody()->Start() : false; }

bool TarqTransportSocket::ResetBuffer() { return GetBody() ? GetBody()->ResetBuffer() : false; }

bool TarqTransportSocket::SetRequestHeaderData(int flag) {
    return GetBody() ? GetBody()->SetRequestHeaderData(flag) : false;
}

void TarqTransportSocket::SetOption(int value) {
    if (GetBody()) GetBody()->SetOption(value);
}

// The cast gives null both for a handle without body and for a body not derived from
// TarqTransportSocketBody, so callers must check before use.
TarqTransportSocketBody* TarqTransportSocketBody::Of(const TarqTransportSocket& handle) {
    return dynamic_cast<TarqTransportSocketBody*>(handle.GetBody());
}

// The address argument is left untouched.
bool TarqTransportSocketBody::GetPeerAddress(platform::SocketAddress&) const { return false; }
