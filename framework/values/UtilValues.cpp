/*
 * Implements the handle side of a tree of values whose nodes are addressed by numeric id or by
 * path. Almost every method passes its arguments unchanged to the body from GetBody(), which does
 * the real work, and supplies a fallback when there is none. Ids fall back to -1, changes to
 * false, and getters with an ok flag also clear it through Failed. DeleteChildNodes has logic of
 * its own, built from the body's child and delete calls.
 */
#include "framework/values/UtilValues.h"

#include "framework/values/UtilTraceLine.h"

// The fallback -1 is no usable id; callers should test for it before passing the result on to
// another call.
int UtilValues::GetId(int parentId, const char* relativePath) const {
    return GetBody() ? GetBody()->GetId(parentId, relativePath) : -1;
}

int UtilValues::GetId(const char* path) const { return GetBody() ? GetBody()->GetId(path) : -1; }

int UtilValues::GetId(const BaseString& path) const { return GetBody() ? GetBody()->GetId(path) : -1; }

int UtilValues::GetParentId(int id) const { return GetBody() ? GetBody()->GetParentId(id) : -1; }

int UtilValues::GetChildId(int id, int index) const {
    return GetBody() ? GetBody()->GetChildId(id, index) : -1;
}

int UtilValues::GetNextChildId(int id) const { return GetBody() ? GetBody()->GetNextChildId(id) : -1; }

int UtilValues::GetSizeOfChildlen(int id) const { return GetBody() ? GetBody()->GetSizeOfChildlen(id) : -1; }

// This form searches with a whole tree as the pattern; the overload below takes one relative path
// and one value.
int UtilValues::Find(int startId, const UtilValues& pattern) const {
    return GetBody() ? GetBody()->Find(startId, pattern) : -1;
}

int UtilValues::Find(int startId, const char* relativePath, const UtilValue& value) const {
    return GetBody() ? GetBody()->Find(startId, relativePath, value) : -1;
}

// Without body the caller gets a node made with kHandleNewValue, not a null handle, so IsNull is
// no way to detect the missing tree here.
UtilValuesNode UtilValues::GetNode(int id) const {
    return GetBody() ? GetBody()->GetNode(id) : UtilValuesNode(0, 0, kHandleNewValue);
}

BaseString UtilValues::GetNodeName(int id) const {
    return GetBody() ? GetBody()->GetNodeName(id) : BaseString(0, 0, kHandleNewValue);
}

BaseString UtilValues::GetFullPathName(int id) const {
    return GetBody() ? GetBody()->GetFullPathName(id) : BaseString(0, 0, kHandleNewValue);
}

int UtilValues::GetNextLeafId(int id) const { return GetBody() ? GetBody()->GetNextLeafId(id) : -1; }

// Falls back to a null handle, which the caller can tell apart with IsNull. Its own getters then
// answer -1, false or null in turn.
UtilValue UtilValues::GetValue(const char* path) const {
    return GetBody() ? GetBody()->GetValue(path) : UtilValue(0, 0, kHandleNull);
}

UtilValue UtilValues::GetValue(int id) const {
    return GetBody() ? GetBody()->GetValue(id) : UtilValue(0, 0, kHandleNull);
}

namespace {

// The answer of a getter without body: the flag cleared, the default given.
template <class R>
R Failed(bool* ok, R result) {
    // The flag is optional: GetText by id passes null for it.
    if (ok) *ok = false;
    return result;
}

}  // namespace

// The flag is what tells a stored -1 from a failed read, since both return the same number.
int UtilValues::GetLong(int id, bool* ok) const {
    return GetBody() ? GetBody()->GetLong(id, ok) : Failed(ok, -1);
}

int UtilValues::GetLong(const char* path, bool* ok) const {
    return GetBody() ? GetBody()->GetLong(path, ok) : Failed(ok, -1);
}

// Has no flag, so a missing body and a stored -1 look alike; use the overload with ok where that
// matters.
int UtilValues::GetLong(const char* path) const { return GetBody() ? GetBody()->GetLong(path) : -1; }

const char* UtilValues::GetStringPtr(int id, bool* ok) const {
    // The template argument is spelled out because a bare nullptr would make R std::nullptr_t
    // instead of a text pointer.
    return GetBody() ? GetBody()->GetStringPtr(id, ok) : Failed<const char*>(ok, nullptr);
}

const char* UtilValues::GetStringPtr(const char* path, bool* ok) const {
    return GetBody() ? GetBody()->GetStringPtr(path, ok) : Failed<const char*>(ok, nullptr);
}

const char* UtilValues::GetStringPtr(const char* path) const {
    return GetBody() ? GetBody()->GetStringPtr(path) : nullptr;
}

// Goes through GetStringPtr, so TextOrEmpty also covers the null given for a missing body.
const char* UtilValues::GetText(const char* path) const { return TextOrEmpty(GetStringPtr(path)); }

const char* UtilValues::GetText(int id) const { return TextOrEmpty(GetStringPtr(id, nullptr)); }

bool UtilValues::GetBool(int id, bool* ok) const {
    return GetBody() ? GetBody()->GetBool(id, ok) : Failed(ok, false);
}

bool UtilValues::GetBool(const char* path, bool* ok) const {
    return GetBody() ? GetBody()->GetBool(path, ok) : Failed(ok, false);
}

// False may mean a stored false or no body at all.
bool UtilValues::GetBool(const char* path) const { return GetBody() && GetBody()->GetBool(path); }

// The fallback is 0.0 here, whereas a UtilValue without body answers -1.0; code that switches
// between the two must not rely on one marker.
float UtilValues::GetFloat(int id, bool* ok) const {
    return GetBody() ? GetBody()->GetFloat(id, ok) : Failed(ok, 0.0f);
}

float UtilValues::GetFloat(const char* path, bool* ok) const {
    return GetBody() ? GetBody()->GetFloat(path, ok) : Failed(ok, 0.0f);
}

// The result must be checked: a write to a handle without body is dropped, and false is the only
// sign of it.
bool UtilValues::SetValue(const char* path, const UtilValue& value) {
    return GetBody() && GetBody()->SetValue(path, value);
}

bool UtilValues::SetValue(int id, const UtilValue& value) {
    return GetBody() && GetBody()->SetValue(id, value);
}

bool UtilValues::SetLong(const char* path, int value) { return GetBody() && GetBody()->SetLong(path, value); }

bool UtilValues::SetLong(int id, int value) { return GetBody() && GetBody()->SetLong(id, value); }

bool UtilValues::SetString(const char* path, const char* text) {
    return GetBody() && GetBody()->SetString(path, text);
}

bool UtilValues::SetString(int id, const char* text) { return GetBody() && GetBody()->SetString(id, text); }

bool UtilValues::SetBool(const char* path, bool value) {
    return GetBody() && GetBody()->SetBool(path, value);
}

bool UtilValues::SetBool(int id, bool value) { return GetBody() && GetBody()->SetBool(id, value); }

bool UtilValues::SetFloat(const char* path, float value) {
    return GetBody() && GetBody()->SetFloat(path, value);
}

bool UtilValues::SetFloat(int id, float value) { return GetBody() && GetBody()->SetFloat(id, value); }

bool UtilValues::SetPassword(const char* path, const char* text) {
    return GetBody() && GetBody()->SetPassword(path, text);
}

// Without body no password matches, so the check fails closed.
bool UtilValues::CheckPassword(const char* path, const char* text) const {
    return GetBody() && GetBody()->CheckPassword(path, text);
}

bool UtilValues::NewChildNode(int parentId, int position) {
    return GetBody() && GetBody()->NewChildNode(parentId, position);
}

bool UtilValues::DeleteNode(int id) { return GetBody() && GetBody()->DeleteNode(id); }

// Removes the children one at a time and keeps the node itself. A failed deletion does not stop
// the loop; it only turns the result to false, so some children may be gone even then. With no
// children the result is true.
bool UtilValues::DeleteChildNodes(int id) {
    // Fetched once, so that the count, the lookups and the deletions all go to the same body.
    UtilValues* body = GetBody();
    if (!body) return false;
    bool deleted = true;
    // Runs from the last index down, because removing a child could shift the ones after it. With
    // three children the indexes are 2, 1, 0, and each deletion leaves the lower ones in place.
    // The count is read only once, before the loop.
    for (int index = body->GetSizeOfChildlen(id) - 1; index >= 0; --index)
        if (!body->DeleteNode(body->GetChildId(id, index))) deleted = false;
    return deleted;
}

bool UtilValues::ChangeChildNode(int id, int index1, int index2) {
    return GetBody() && GetBody()->ChangeChildNode(id, index1, index2);
}

// Returns an id or -1, unlike NewChildNode, which reports only success.
int UtilValues::AddNode(UtilValuesNode& node, int parentId, int position) {
    return GetBody() ? GetBody()->AddNode(node, parentId, position) : -1;
}

bool UtilValues::PutValue(const char* path, const UtilValue& value) {
    return GetBody() && GetBody()->PutValue(path, value);
}

bool UtilValues::ReservedTreeOperation(intptr_t argument1, intptr_t argument2, intptr_t argument3) {
    return GetBody() && GetBody()->ReservedTreeOperation(argument1, argument2, argument3);
}

// A null handle marks the missing source, so the result should be tested before it is used as a
// tree.
UtilValues UtilValues::CopyTree(int id) const {
    return GetBody() ? GetBody()->CopyTree(id) : UtilValues(0, 0, kHandleNull);
}

BaseString UtilValues::GetLastWriteTime() const {
    return GetBody() ? GetBody()->GetLastWriteTime() : BaseString("");
}

// Without body the revision is 0, so comparing revisions alone does not reveal that the tree is
// absent.
uint64_t UtilValues::GetRevision() const { return GetBody() ? GetBody()->GetRevision() : 0; }

// Unlike a UtilValue, which stays silent without a body, a missing tree is itself reported with
// its name.
void UtilValues::TraceMember(BaseLog log, BaseString name) const {
    if (GetBody()) {
        GetBody()->TraceMember(log, name);
        return;
    }
    // Replaces a null name by an empty text, since %s needs a valid pointer.
    const char* label = name.GetStringPtr() ? name.GetStringPtr() : "";
    log.Trace(0, BaseString(UtilTraceLine("UtilValues(%s) is null object", label)), BaseString(""));
}

bool UtilValues::ReInit() { return false; }

bool UtilValues::CopyNode(int, UtilValues&, int) const { return false; }
