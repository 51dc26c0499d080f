/*
 * Passes each call on a stream session handle to the body behind it and gives a fixed answer when
 * there is none. The body is an object of a class derived from this one, so the calls through
 * GetBody() dispatch virtually to its overrides. Testing GetBody() first keeps a handle without
 * body from dereferencing null: the && forms then yield false without evaluating the call. No
 * state is kept here and no lock is taken; both are the body's concern.
 */
#include "framework/client/TarqClientSessionStream.h"

// A caller cannot tell a missing body from a body that answers 0, which the session body does when
// it cannot get its lock.
int TarqClientSessionStream::Message(TarqMessage& message, int argument) {
    return GetBody() ? GetBody()->Message(message, argument) : 0;
}

int TarqClientSessionStream::Recv(TarqMessage& message, int argument) {
    return GetBody() ? GetBody()->Recv(message, argument) : 0;
}

bool TarqClientSessionStream::Send(TarqMessage& message) { return GetBody() && GetBody()->Send(message); }

bool TarqClientSessionStream::SetClient(BaseObject* owner, int argument) {
    return GetBody() && GetBody()->SetClient(owner, argument);
}

bool TarqClientSessionStream::SetClient(const TarqServiceObject& owner, int argument) {
    return GetBody() && GetBody()->SetClient(owner, argument);
}

// The session number is left unnamed because it is dropped: a caller passing 77 still has -1 reach
// the body. SetTargetNode and SetTargetAddress pass theirs on.
bool TarqClientSessionStream::SetTarget(const char* target, const char* text1, const char* text2, int timeout,
                                        int) {
    return GetBody() && GetBody()->SetTarget(target, text1, text2, timeout, -1);
}

bool TarqClientSessionStream::SetTargetNode(const char* serviceName, int group, const char* node,
                                            const char* text1, const char* text2, int timeout,
                                            int sessionNumber) {
    return GetBody() && GetBody()->SetTargetNode(serviceName, group, node, text1, text2, timeout, sessionNumber);
}

bool TarqClientSessionStream::SetTargetAddress(const char* address, int port, const char* node, const char* text1,
                                               const char* text2, int timeout, int sessionNumber) {
    return GetBody() && GetBody()->SetTargetAddress(address, port, node, text1, text2, timeout, sessionNumber);
}

int TarqClientSessionStream::GetSessionNum() { return GetBody() ? GetBody()->GetSessionNum() : -1; }

bool TarqClientSessionStream::SetTimeout(int ms) { return GetBody() && GetBody()->SetTimeout(ms); }

bool TarqClientSessionStream::ExitTarget(int timeoutMs) { return GetBody() && GetBody()->ExitTarget(timeoutMs); }

bool TarqClientSessionStream::StartVideoStream(const char* interfaceName, int rate, int id,
                                               const UtilValues& params) {
    return GetBody() && GetBody()->StartVideoStream(interfaceName, rate, id, params);
}

// Forwarded as its own overload and not with an empty tree, so the body itself decides what
// missing parameters mean.
bool TarqClientSessionStream::StartVideoStream(const char* interfaceName, int rate, int id) {
    return GetBody() && GetBody()->StartVideoStream(interfaceName, rate, id);
}

bool TarqClientSessionStream::StartAudioStream(const char* interfaceName, int id, bool receive, int sampleRate,
                                               const UtilValues& params) {
    return GetBody() && GetBody()->StartAudioStream(interfaceName, id, receive, sampleRate, params);
}

bool TarqClientSessionStream::StartAudioStream(const char* interfaceName, int id, bool receive, int sampleRate) {
    return GetBody() && GetBody()->StartAudioStream(interfaceName, id, receive, sampleRate);
}

bool TarqClientSessionStream::StopStream() { return GetBody() && GetBody()->StopStream(); }

bool TarqClientSessionStream::SetRequestHeaderData(int flag) {
    return GetBody() && GetBody()->SetRequestHeaderData(flag);
}

bool TarqClientSessionStream::SetParameters(const UtilValues& params) {
    return GetBody() && GetBody()->SetParameters(params);
}

// false has two causes here, no body or a lock the body could not take; true does not mean that
// anything was sent.
bool TarqClientSessionStream::PostParameters(const UtilValues& params) {
    return GetBody() && GetBody()->PostParameters(params);
}

bool TarqClientSessionStream::SetLoadControlParameter(bool enable, int value1, int value2, int value3,
                                                      int value4) {
    return GetBody() && GetBody()->SetLoadControlParameter(enable, value1, value2, value3, value4);
}
