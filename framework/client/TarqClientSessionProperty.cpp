/*
 * Forwards each call to the body behind this handle and supplies a fixed answer when there is
 * none. Without a body, actions and setters give false, ids and counts give -1, and the typed
 * getters also clear the caller's flag through Failed. Results of the body come back unchanged, so
 * a false or a -1 may stem from either side. Nothing is cached or logged here. A new method needs
 * the same test of GetBody before the call and a fallback that suits its return type.
 */
#include "framework/client/TarqClientSessionProperty.h"

namespace {

// The answer of a typed getter without body: the flag cleared, the default given.
template <class R>
R Failed(bool* ok, R result) {
    // The flag is optional, so a caller that passes null gets only the default. With a body this
    // helper is not reached, and the body alone decides what the flag says.
    if (ok) *ok = false;
    return result;
}

}  // namespace

// GetBody is asked twice, once for the test and once for the call, so the body has to stay
// attached in between. The message is passed by reference and stays untouched when there is no
// body.
int TarqClientSessionProperty::Message(TarqMessage& message, int argument) {
    return GetBody() ? GetBody()->Message(message, argument) : -1;
}

int TarqClientSessionProperty::Recv(TarqMessage& message, int argument) {
    return GetBody() ? GetBody()->Recv(message, argument) : -1;
}

// The && stops at a missing body, so owner is then not registered anywhere and the caller sees
// false.
bool TarqClientSessionProperty::SetClient(BaseObject* owner, int value) {
    return GetBody() && GetBody()->SetClient(owner, value);
}

bool TarqClientSessionProperty::SetClient(const TarqServiceObject& owner, int value) {
    return GetBody() && GetBody()->SetClient(owner, value);
}

// The last argument has no name and is not passed on: the body receives -1 in its place, whatever
// the caller gave. The overload with a service name and a group does forward its session number.
bool TarqClientSessionProperty::SetTargetNode(const char* target, const char* text1, const char* text2,
                                              int timeout, int) {
    return GetBody() && GetBody()->SetTargetNode(target, text1, text2, timeout, -1);
}

bool TarqClientSessionProperty::SetTargetNode(const char* serviceName, int group, const char* node,
                                              const char* text1, const char* text2, int timeout,
                                              int sessionNumber) {
    return GetBody() &&
           GetBody()->SetTargetNode(serviceName, group, node, text1, text2, timeout, sessionNumber);
}

// Takes an address and a port directly where the overload above takes a service name and a group;
// the remaining arguments keep the same order.
bool TarqClientSessionProperty::SetTargetAddress(const char* address, int port, const char* node,
                                                 const char* text1, const char* text2, int timeout,
                                                 int sessionNumber) {
    return GetBody() &&
           GetBody()->SetTargetAddress(address, port, node, text1, text2, timeout, sessionNumber);
}

int TarqClientSessionProperty::GetSessionNum() { return GetBody() ? GetBody()->GetSessionNum() : -1; }

bool TarqClientSessionProperty::SetTimeout(int ms) { return GetBody() && GetBody()->SetTimeout(ms); }

// Without a body this returns at once, so timeoutMs is no minimum wait.
bool TarqClientSessionProperty::ExitTarget(int timeoutMs) {
    return GetBody() && GetBody()->ExitTarget(timeoutMs);
}

bool TarqClientSessionProperty::SetValue(const char* path, const UtilValue& value) {
    return GetBody() && GetBody()->SetValue(path, value);
}

bool TarqClientSessionProperty::ReservedPropertyOperation1(int argument1, int argument2, int argument3,
                                                           int argument4) {
    return GetBody() && GetBody()->ReservedPropertyOperation1(argument1, argument2, argument3, argument4);
}

bool TarqClientSessionProperty::ReservedPropertyOperation2(int argument1, int argument2, int argument3) {
    return GetBody() && GetBody()->ReservedPropertyOperation2(argument1, argument2, argument3);
}

bool TarqClientSessionProperty::ReservedPropertyOperation3(int argument1, int argument2, int argument3) {
    return GetBody() && GetBody()->ReservedPropertyOperation3(argument1, argument2, argument3);
}

bool TarqClientSessionProperty::RebootService(const char* serviceName, bool flag, int waitMs) {
    return GetBody() && GetBody()->RebootService(serviceName, flag, waitMs);
}

// A false does not tell a missing body from a start that the body turned down.
bool TarqClientSessionProperty::StartProperty(bool active, bool readOnly, int timeoutMs) {
    return GetBody() && GetBody()->StartProperty(active, readOnly, timeoutMs);
}

bool TarqClientSessionProperty::StopProperty(int timeoutMs) {
    return GetBody() && GetBody()->StopProperty(timeoutMs);
}

// Without a body a chain of calls fails quietly: this gives -1, and GetLong with that -1 gives -1
// again and clears its flag. The lookup by path alone behaves the same way.
int TarqClientSessionProperty::GetId(int parentId, const char* relativePath) {
    return GetBody() ? GetBody()->GetId(parentId, relativePath) : -1;
}

int TarqClientSessionProperty::GetId(const char* path) { return GetBody() ? GetBody()->GetId(path) : -1; }

int TarqClientSessionProperty::GetId(const BaseString& path) {
    return GetBody() ? GetBody()->GetId(path) : -1;
}

int TarqClientSessionProperty::GetParentId(int id) { return GetBody() ? GetBody()->GetParentId(id) : -1; }

int TarqClientSessionProperty::GetChildId(int id, int index) {
    return GetBody() ? GetBody()->GetChildId(id, index) : -1;
}

int TarqClientSessionProperty::GetNextChildId(int id) {
    return GetBody() ? GetBody()->GetNextChildId(id) : -1;
}

// The fallback is -1 and not 0, so a missing body can be told from a node without children. A loop
// that counts up from 0 to this size does not run in either case.
int TarqClientSessionProperty::GetSizeOfChildlen(int id) {
    return GetBody() ? GetBody()->GetSizeOfChildlen(id) : -1;
}

int TarqClientSessionProperty::Find(int startId, const char* relativePath, const UtilValue& value) {
    return GetBody() ? GetBody()->Find(startId, relativePath, value) : -1;
}

// The fallback is built with kHandleNewValue, unlike those of GetValue, GetAllProperty and
// CopyTree, which are built with kHandleNull. GetFullPathName follows this method.
BaseString TarqClientSessionProperty::GetNodeName(int id) {
    return GetBody() ? GetBody()->GetNodeName(id) : BaseString(0, 0, kHandleNewValue);
}

BaseString TarqClientSessionProperty::GetFullPathName(int id) {
    return GetBody() ? GetBody()->GetFullPathName(id) : BaseString(0, 0, kHandleNewValue);
}

UtilValue TarqClientSessionProperty::GetValue(const char* path) {
    return GetBody() ? GetBody()->GetValue(path) : UtilValue(0, 0, kHandleNull);
}

// A literal 0 selects this overload, because int is an exact match and the path overload needs a
// pointer conversion. The other getters that take an id or a path resolve in the same way.
UtilValue TarqClientSessionProperty::GetValue(int id) {
    return GetBody() ? GetBody()->GetValue(id) : UtilValue(0, 0, kHandleNull);
}

// A stored value may itself be -1, so only the flag separates it from the fallback. The same goes
// for false in GetBool and 0.0f in GetFloat.
int TarqClientSessionProperty::GetLong(int id, bool* ok) {
    return GetBody() ? GetBody()->GetLong(id, ok) : Failed(ok, -1);
}

int TarqClientSessionProperty::GetLong(const char* path, bool* ok) {
    return GetBody() ? GetBody()->GetLong(path, ok) : Failed(ok, -1);
}

const char* TarqClientSessionProperty::GetStringPtr(int id, bool* ok) {
    // The template argument is spelled out because a bare nullptr would make R std::nullptr_t. The
    // returned pointer comes straight from the body, with no copy made here.
    return GetBody() ? GetBody()->GetStringPtr(id, ok) : Failed<const char*>(ok, nullptr);
}

const char* TarqClientSessionProperty::GetStringPtr(const char* path, bool* ok) {
    return GetBody() ? GetBody()->GetStringPtr(path, ok) : Failed<const char*>(ok, nullptr);
}

bool TarqClientSessionProperty::GetBool(int id, bool* ok) {
    return GetBody() ? GetBody()->GetBool(id, ok) : Failed(ok, false);
}

bool TarqClientSessionProperty::GetBool(const char* path, bool* ok) {
    return GetBody() ? GetBody()->GetBool(path, ok) : Failed(ok, false);
}

float TarqClientSessionProperty::GetFloat(int id, bool* ok) {
    return GetBody() ? GetBody()->GetFloat(id, ok) : Failed(ok, 0.0f);
}

float TarqClientSessionProperty::GetFloat(const char* path, bool* ok) {
    return GetBody() ? GetBody()->GetFloat(path, ok) : Failed(ok, 0.0f);
}

// The value is handed over as it is, with no check of id or type at this level; the typed setters
// below do the same with theirs.
bool TarqClientSessionProperty::SetValue(int id, const UtilValue& value) {
    return GetBody() && GetBody()->SetValue(id, value);
}

bool TarqClientSessionProperty::SetLong(const char* path, int value) {
    return GetBody() && GetBody()->SetLong(path, value);
}

bool TarqClientSessionProperty::SetLong(int id, int value) {
    return GetBody() && GetBody()->SetLong(id, value);
}

bool TarqClientSessionProperty::SetString(const char* path, const char* text) {
    return GetBody() && GetBody()->SetString(path, text);
}

bool TarqClientSessionProperty::SetString(int id, const char* text) {
    return GetBody() && GetBody()->SetString(id, text);
}

bool TarqClientSessionProperty::SetBool(const char* path, bool value) {
    return GetBody() && GetBody()->SetBool(path, value);
}

bool TarqClientSessionProperty::SetBool(int id, bool value) {
    return GetBody() && GetBody()->SetBool(id, value);
}

bool TarqClientSessionProperty::SetFloat(const char* path, float value) {
    return GetBody() && GetBody()->SetFloat(path, value);
}

bool TarqClientSessionProperty::SetFloat(int id, float value) {
    return GetBody() && GetBody()->SetFloat(id, value);
}

bool TarqClientSessionProperty::SetPassword(const char* path, const char* text) {
    return GetBody() && GetBody()->SetPassword(path, text);
}

// False covers both a password that the body rejects and a missing body, so access stays denied
// without one.
bool TarqClientSessionProperty::CheckPassword(const char* path, const char* text) {
    return GetBody() && GetBody()->CheckPassword(path, text);
}

bool TarqClientSessionProperty::NewChildNode(int id, int index) {
    return GetBody() && GetBody()->NewChildNode(id, index);
}

// An id of -1 from a failed lookup is passed on like any other, so a caller should test the id
// first.
bool TarqClientSessionProperty::DeleteNode(int id) { return GetBody() && GetBody()->DeleteNode(id); }

bool TarqClientSessionProperty::ChangeChildNode(int id, int index1, int index2) {
    return GetBody() && GetBody()->ChangeChildNode(id, index1, index2);
}

bool TarqClientSessionProperty::SaveProperty() { return GetBody() && GetBody()->SaveProperty(); }

// Without a body the result is built with kHandleNull, so it is not the same as a tree that was
// read and found to have no nodes. CopyTree uses the same fallback.
UtilValues TarqClientSessionProperty::GetAllProperty() {
    return GetBody() ? GetBody()->GetAllProperty() : UtilValues(0, 0, kHandleNull);
}

UtilValues TarqClientSessionProperty::CopyTree(int id) {
    return GetBody() ? GetBody()->CopyTree(id) : UtilValues(0, 0, kHandleNull);
}

// The fallback here is made from an empty text and not from a handle constant, unlike in the two
// name getters.
BaseString TarqClientSessionProperty::GetLastWriteTime() {
    return GetBody() ? GetBody()->GetLastWriteTime() : BaseString("");
}
