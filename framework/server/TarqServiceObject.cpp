/*
 * Forwards the operations of a service object handle to its body by virtual calls, so the body's
 * class decides what they do. The test for a body comes first in every method, which makes a call
 * on an empty handle harmless: nothing happens and a fixed answer comes back. With a body, its own
 * answer is returned unchanged.
 */
#include "framework/server/TarqServiceObject.h"

int TarqServiceObject::Message(TarqMessage& message, int argument) {
    return GetBody() ? GetBody()->Message(message, argument) : -1;
}

int TarqServiceObject::Recv(TarqMessage& message, int argument) {
    return GetBody() ? GetBody()->Recv(message, argument) : 0;
}

// False stands for a missing body as well as for a body that refused; the result alone does not
// tell which.
bool TarqServiceObject::Start() { return GetBody() && GetBody()->Start(); }

bool TarqServiceObject::Stop() { return GetBody() && GetBody()->Stop(); }

bool TarqServiceObject::AddSession(int sessionNumber, const TarqServerSession& session,
                                   const char* interfaceName) {
    return GetBody() && GetBody()->AddSession(sessionNumber, session, interfaceName);
}

bool TarqServiceObject::AddSession(int sessionNumber, const TarqServerSession& session, int kind) {
    return GetBody() && GetBody()->AddSession(sessionNumber, session, kind);
}

bool TarqServiceObject::DeleteSession(int sessionNumber) {
    return GetBody() && GetBody()->DeleteSession(sessionNumber);
}

UtilValue TarqServiceObject::GetValue(const char* key) {
    return GetBody() ? GetBody()->GetValue(key) : UtilValue(0, 0, kHandleNull);
}

bool TarqServiceObject::ReservedServiceObjectOperation(intptr_t argument) {
    return GetBody() && GetBody()->ReservedServiceObjectOperation(argument);
}

bool TarqServiceObject::SetValue(const char* name, const UtilValue& value) {
    return GetBody() && GetBody()->SetValue(name, value);
}

bool TarqServiceObject::SetConfig(intptr_t argument) { return GetBody() && GetBody()->SetConfig(argument); }
