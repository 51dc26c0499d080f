/*
 * Forwards each node operation from the handle to its body, and answers a fixed default when the
 * handle has none. Writes test the body first and so come out false, while reads choose between
 * the body's answer and a default built on the spot. The body class overrides these same virtual
 * methods, so a call made on a body runs its own version and does not pass through here.
 */
#include "framework/values/UtilValuesNode.h"

bool UtilValuesNode::SetId(int id) { return GetBody() && GetBody()->SetId(id); }

int UtilValuesNode::GetId() const { return GetBody() ? GetBody()->GetId() : -1; }

bool UtilValuesNode::SetName(const BaseString& name) { return GetBody() && GetBody()->SetName(name); }

BaseString UtilValuesNode::GetName() const { return GetBody() ? GetBody()->GetName() : BaseString(""); }

bool UtilValuesNode::SetValue(const UtilValue& value) { return GetBody() && GetBody()->SetValue(value); }

UtilValue UtilValuesNode::GetValue() const { return GetBody() ? GetBody()->GetValue() : UtilValue(""); }

bool UtilValuesNode::SetParentId(int id) { return GetBody() && GetBody()->SetParentId(id); }

int UtilValuesNode::GetParentId() const { return GetBody() ? GetBody()->GetParentId() : -1; }

bool UtilValuesNode::AddChildId(int childId, int position, const char* name) {
    return GetBody() && GetBody()->AddChildId(childId, position, name);
}

bool UtilValuesNode::DelateChildId(int position) { return GetBody() && GetBody()->DelateChildId(position); }

// The same -1 stands for a handle without body and for a name that no child bears.
int UtilValuesNode::FindChild(const BaseString& name) const {
    return GetBody() ? GetBody()->FindChild(name) : -1;
}

int UtilValuesNode::GetChildId(int position) const {
    return GetBody() ? GetBody()->GetChildId(position) : -1;
}

// A body answers an unknown id with an empty text, so the string without body given here, whose
// GetStringPtr is null, lets a caller tell the two cases apart.
BaseString UtilValuesNode::GetChildName(int childId) const {
    return GetBody() ? GetBody()->GetChildName(childId) : BaseString(0, 0, kHandleNull);
}

int UtilValuesNode::GetChildIndex(int childId) const {
    return GetBody() ? GetBody()->GetChildIndex(childId) : -1;
}

// Gives -1 rather than 0, which keeps a missing body apart from a node without children; a loop
// that counts up to the size runs zero times either way.
int UtilValuesNode::GetSizeOfChildlen() const { return GetBody() ? GetBody()->GetSizeOfChildlen() : -1; }

bool UtilValuesNode::ChangeChildId(int position1, int position2) {
    return GetBody() && GetBody()->ChangeChildId(position1, position2);
}

bool UtilValuesNode::SetAttribute(const BaseString& name, const UtilValue& value) {
    return GetBody() && GetBody()->SetAttribute(name, value);
}

bool UtilValuesNode::RemoveAttribute(const BaseString& name) {
    return GetBody() && GetBody()->RemoveAttribute(name);
}

// IsNull does not reveal a missing body here: this default is a string value, whereas a body
// answers an absent attribute with a value that has no body.
UtilValue UtilValuesNode::GetAttribute(const BaseString& name) const {
    return GetBody() ? GetBody()->GetAttribute(name) : UtilValue("");
}

bool UtilValuesNode::SetNumber(int number) { return GetBody() && GetBody()->SetNumber(number); }

int UtilValuesNode::GetNumber() const { return GetBody() ? GetBody()->GetNumber() : -1; }
