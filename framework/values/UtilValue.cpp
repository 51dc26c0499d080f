/*
 * Implements the handle side of the typed value: constructors have Family set up the handle, and
 * the getters, setters and comparisons forward to the body that GetBody() returns. The content and
 * its conversions belong to the body, so this layer adds only the answers for a missing one.
 * SetValue differs by working on the handle itself through CopyAssign.
 */
#include "framework/values/UtilValue.h"

#include <climits>

// Clamps before narrowing, so with a 64-bit long 3000000000 arrives as 2147483647 instead of
// wrapping to a negative number.
UtilValue::UtilValue(long number, int typeIndex, BaseHandleHow how)
    : Family(number > INT_MAX   ? INT_MAX
             : number < INT_MIN ? INT_MIN
                                : static_cast<int>(number),
             typeIndex, how) {}

// The body starts as the number 0 and then becomes a string. With kHandleNull there is no body,
// SetString does nothing and the text is dropped.
UtilValue::UtilValue(const char* text, int typeIndex, BaseHandleHow how) : Family(0, typeIndex, how) {
    SetString(text);
}

UtilValue::UtilValue(const BaseString& text, int typeIndex, BaseHandleHow how) : Family(0, typeIndex, how) {
    SetString(text);
}

UtilValue::UtilValue(bool value, int typeIndex, BaseHandleHow how) : Family(0, typeIndex, how) {
    SetBool(value);
}

UtilValue::UtilValue(float value, int typeIndex, BaseHandleHow how) : Family(0, typeIndex, how) {
    SetFloat(value);
}

void UtilValue::SetString(const char* text) {
    if (GetBody()) GetBody()->SetString(text);
}

void UtilValue::SetString(const BaseString& text) {
    if (GetBody()) GetBody()->SetString(text);
}

void UtilValue::SetFloat(float value) {
    if (GetBody()) GetBody()->SetFloat(value);
}

void UtilValue::SetBool(bool value) {
    if (GetBody()) GetBody()->SetBool(value);
}

void UtilValue::SetLong(int value) {
    if (GetBody()) GetBody()->SetLong(value);
}

void UtilValue::SetValue(const UtilValue& other) { CopyAssign(other); }

// A handle without body equals nothing, not even itself.
bool UtilValue::IsEqual(const UtilValue& other) const { return GetBody() && GetBody()->IsEqual(other); }

bool UtilValue::IsLess(const UtilValue& other) const { return GetBody() && GetBody()->IsLess(other); }

int UtilValue::GetLong() const { return GetBody() ? GetBody()->GetLong() : -1; }

bool UtilValue::GetBool() const { return GetBody() && GetBody()->GetBool(); }

float UtilValue::GetFloat() const { return GetBody() ? GetBody()->GetFloat() : -1.0f; }

BaseString UtilValue::GetString() const { return GetBody() ? GetBody()->GetString() : BaseString(""); }

const char* UtilValue::GetStringPtr() const { return GetBody() ? GetBody()->GetStringPtr() : nullptr; }

int UtilValue::GetType() const { return GetBody() ? GetBody()->GetType() : kTypeError; }

void UtilValue::TraceMember(BaseLog log, BaseString name) const {
    if (GetBody()) GetBody()->TraceMember(log, name);
}

// Covers the null that GetStringPtr returns without a body.
const char* UtilValue::GetText() const {
    const char* text = GetStringPtr();
    return text ? text : "";
}
