/*
 * Implements the string handle by passing its operations to the body, and adds the comparisons
 * that work on handles from outside. Without a body, operations answer a neutral value: false, 0,
 * -1, null or a handle without body. The conversion to std::string, the operators and the map
 * order build on GetStringPtr and GetLength, where a null pointer means no text, as distinct from
 * an empty one.
 */
#include "framework/base/BaseString.h"

BaseString::BaseString(const char* text) : Family(-1, 0, kHandleNewValue) {
    if (GetBody()) GetBody()->Set(text);
}

BaseString::BaseString(const std::string& text) : Family(-1, 0, kHandleNewValue) {
    // The size is passed along, so zero bytes inside the text survive; the C-string constructor
    // has no length to give.
    if (GetBody()) GetBody()->SetBytes(text.data(), static_cast<int>(text.size()));
}

BaseString& BaseString::operator=(const BaseString& h) {
    CopyAssign(h);
    return *this;
}

BaseString& BaseString::Set(const char* text) {
    if (GetBody()) GetBody()->Set(text);
    return *this;
}

BaseString& BaseString::SetBytes(const char* data, int length) {
    if (GetBody()) GetBody()->SetBytes(data, length);
    return *this;
}

// Without a body the result is a copy of this equally empty handle.
BaseString BaseString::Add(const char* text) { return GetBody() ? GetBody()->Add(text) : BaseString(*this); }

BaseString BaseString::Add(const BaseString& other) {
    return GetBody() ? GetBody()->Add(other) : BaseString(*this);
}

const char* BaseString::GetStringPtr() const { return GetBody() ? GetBody()->GetStringPtr() : nullptr; }

bool BaseString::IsLess(const BaseString& other) const { return GetBody() && GetBody()->IsLess(other); }

bool BaseString::Equals(const BaseString& other) const { return GetBody() && GetBody()->Equals(other); }

// Asked of the body rather than derived by negating Equals: without a body both answer false.
bool BaseString::NotEquals(const BaseString& other) const { return GetBody() && GetBody()->NotEquals(other); }

BaseString& BaseString::Append(const BaseString& other) {
    if (GetBody()) GetBody()->Append(other);
    return *this;
}

// Compares a with b; this handle's own text is not passed, but it must have a body to do the work.
bool BaseString::IsLess(const BaseString& a, const BaseString& b) const {
    return GetBody() && GetBody()->IsLess(a, b);
}

bool BaseString::Equals(const BaseString& a, const BaseString& b) const {
    return GetBody() && GetBody()->Equals(a, b);
}

int BaseString::GetLength() const { return GetBody() ? GetBody()->GetLength() : 0; }

int BaseString::Find(const char* text, int start) const { return GetBody() ? GetBody()->Find(text, start) : -1; }

BaseString BaseString::SubString(int start, int end) const {
    return GetBody() ? GetBody()->SubString(start, end) : BaseString(0, 0, kHandleNull);
}

BaseString BaseString::SubStringByDelimiter(const char* delimiter, int from, int to) const {
    return GetBody() ? GetBody()->SubStringByDelimiter(delimiter, from, to) : BaseString(0, 0, kHandleNull);
}

bool BaseString::Replace(const char* oldText, const char* newText) {
    return GetBody() && GetBody()->Replace(oldText, newText);
}

std::string BaseString::ToStdString() const {
    // The null check comes first because a std::string cannot be built from a null pointer.
    const char* text = GetStringPtr();
    return text ? std::string(text, static_cast<size_t>(GetLength())) : std::string();
}

bool operator==(const BaseString& s, const char* text) {
    // The pointer test keeps a handle without body from equalling any text, even "".
    return s.GetStringPtr() != nullptr && s.Equals(BaseString(text));
}

bool operator!=(const BaseString& s, const char* text) {
    return s.GetStringPtr() != nullptr && s.NotEquals(BaseString(text));
}

bool BaseStringOrder::operator()(const BaseString& a, const BaseString& b) const {
    const char* ta = a.GetStringPtr();
    const char* tb = b.GetStringPtr();
    // Testing b first makes two handles without body equivalent: neither is less, as a strict weak
    // order demands.
    if (!tb) return false;
    if (!ta) return true;
    int la = a.GetLength();
    int lb = b.GetLength();
    int n = la < lb ? la : lb;
    for (int i = 0; i < n; ++i) {
        // Signed bytes put 0x83 (-125) before 'A' (65), whether or not plain char is signed on the
        // platform.
        signed char ca = static_cast<signed char>(ta[i]);
        signed char cb = static_cast<signed char>(tb[i]);
        if (ca != cb) return ca < cb;
    }
    // With a common prefix the shorter text is first, "ab" before "abc"; equal texts give false.
    return la < lb;
}
