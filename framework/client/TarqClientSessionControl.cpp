/*
 * Hands calls on the handle to the body it refers to, which keeps the connection and the requests.
 * GetBody is tested on every call, so a handle without body does no work and answers with a fixed
 * value that depends on the return type. The body derives from this same class and overrides these
 * virtual methods, so the call through GetBody() runs the body's version. No lock is taken here
 * and no argument is checked; both are left to the body.
 */
#include "framework/client/TarqClientSessionControl.h"

// Without body the answer is 0 here and in Recv, not the -1 that GetSessionNum and GetId give.
int TarqClientSessionControl::Message(TarqMessage& message, int argument) {
    return GetBody() ? GetBody()->Message(message, argument) : 0;
}

int TarqClientSessionControl::Recv(TarqMessage& message, int argument) {
    return GetBody() ? GetBody()->Recv(message, argument) : 0;
}

// The && keeps a missing body from being called, so false means either that there is no body or
// that the body refused the message.
bool TarqClientSessionControl::Send(TarqMessage& message) { return GetBody() && GetBody()->Send(message); }

bool TarqClientSessionControl::SetClient(BaseObject* owner, int argument) {
    return GetBody() && GetBody()->SetClient(owner, argument);
}

bool TarqClientSessionControl::SetClient(const TarqServiceObject& owner, int argument) {
    return GetBody() && GetBody()->SetClient(owner, argument);
}

// The session number has no parameter name because it is dropped: a call ending in (4000, 3)
// reaches the body as (4000, -1).
bool TarqClientSessionControl::SetTarget(const char* target, const char* text1, const char* text2, int timeout,
                                         int) {
    return GetBody() && GetBody()->SetTarget(target, text1, text2, timeout, -1);
}

bool TarqClientSessionControl::SetTargetNode(const char* serviceName, int group, const char* node,
                                             const char* text1, const char* text2, int timeout, int) {
    return GetBody() && GetBody()->SetTargetNode(serviceName, group, node, text1, text2, timeout, -1);
}

bool TarqClientSessionControl::SetTargetAddress(const char* address, int port, const char* node,
                                                const char* text1, const char* text2, int timeout,
                                                int sessionNumber) {
    return GetBody() && GetBody()->SetTargetAddress(address, port, node, text1, text2, timeout, sessionNumber);
}

int TarqClientSessionControl::GetSessionNum() { return GetBody() ? GetBody()->GetSessionNum() : -1; }

bool TarqClientSessionControl::SetTimeout(int ms) { return GetBody() && GetBody()->SetTimeout(ms); }

bool TarqClientSessionControl::ExitTarget(int timeoutMs) { return GetBody() && GetBody()->ExitTarget(timeoutMs); }

bool TarqClientSessionControl::StartControl(const char* interfaceName, const UtilValues& params, int timeoutMs) {
    return GetBody() && GetBody()->StartControl(interfaceName, params, timeoutMs);
}

bool TarqClientSessionControl::StartControl(const char* interfaceName, bool staticFlag, int timeoutMs) {
    return GetBody() && GetBody()->StartControl(interfaceName, staticFlag, timeoutMs);
}

bool TarqClientSessionControl::StopControl(int timeoutMs) { return GetBody() && GetBody()->StopControl(timeoutMs); }

int TarqClientSessionControl::ReservedControlOperation() {
    return GetBody() ? GetBody()->ReservedControlOperation() : -1;
}

// The body also returns -1 when its wait fails or no id is known, so the result alone does not
// show that the body is missing.
int TarqClientSessionControl::GetId(int timeoutMs) { return GetBody() ? GetBody()->GetId(timeoutMs) : -1; }

bool TarqClientSessionControl::GetControl(const UtilValues& params, bool observe, int timeoutMs) {
    return GetBody() && GetBody()->GetControl(params, observe, timeoutMs);
}

// A failed request in the body gives the same value without body, so one null test on the result
// covers both cases.
UtilValue TarqClientSessionControl::GetControl(const char* name, bool observe, int timeoutMs) {
    return GetBody() ? GetBody()->GetControl(name, observe, timeoutMs) : UtilValue(0, 0, kHandleNull);
}

bool TarqClientSessionControl::SetControl(const UtilValues& params, int timeoutMs) {
    return GetBody() && GetBody()->SetControl(params, timeoutMs);
}

bool TarqClientSessionControl::SetControl(const char* name, const UtilValue& value, int timeoutMs) {
    return GetBody() && GetBody()->SetControl(name, value, timeoutMs);
}

bool TarqClientSessionControl::ExecuteControl(const UtilValues& params, int timeoutMs) {
    return GetBody() && GetBody()->ExecuteControl(params, timeoutMs);
}

bool TarqClientSessionControl::ExecuteControl(const char* command, const UtilValues& params, int timeoutMs) {
    return GetBody() && GetBody()->ExecuteControl(command, params, timeoutMs);
}
