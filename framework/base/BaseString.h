#pragma once

#include <string>

#include "framework/base/BaseHandle.h"

// The text type of every interface: a byte string of the system code page (Shift_JIS
// bytes, no conversion). A value handle; a handle without body answers the defaults
// noted below. Bytes compare as signed characters; equality and ordering involving
// texts longer than 10000 bytes answer false.
// The text, or "" for null: for C-string arguments that may be null.
inline const char* TextOrEmpty(const char* text) { return text ? text : ""; }

class BaseString : public BaseHandle<BaseString> {
public:
    using Family = BaseHandle<BaseString>;
    static constexpr int kCompareLimit = 10000;

    // A new body holding a copy of the text; null gives "".
    BaseString(const char* text = nullptr);
    BaseString(const std::string& text);
    // kHandleNull: no body; kHandleNewValue: a value handle; kHandleReference: a reference
    // handle; the body holds "%d".
    TARQ_HANDLE_CONSTRUCTORS(BaseString, Family)

    virtual BaseString& operator=(const BaseString& h);

    // Replaces the text (null gives ""); without body nothing happens.
    virtual BaseString& Set(const char* text);
    // New string: this text followed by the other; without body an empty handle.
    virtual BaseString Add(const char* text);
    virtual BaseString Add(const BaseString& other);
    // The zero-terminated text, valid until it changes; null without body.
    virtual const char* GetStringPtr() const;
    virtual bool IsLess(const BaseString& other) const;
    virtual bool Equals(const BaseString& other) const;
    virtual bool NotEquals(const BaseString& other) const;
    virtual BaseString& Append(const BaseString& other);
    // a < b by signed bytes; a without text is less, b without text is not; false when
    // both texts exceed 10000 bytes.
    virtual bool IsLess(const BaseString& a, const BaseString& b) const;
    // Same length (at most 10000) and bytes; false when either has no text.
    virtual bool Equals(const BaseString& a, const BaseString& b) const;
    virtual int GetLength() const;
    // Index of the first occurrence at or after start (below 0: from 0); -1 when none.
    virtual int Find(const char* text, int start) const;
    // Bytes [start, end); end -1 or beyond the length counts as the length.
    virtual BaseString SubString(int start, int end) const;
    // The piece between the from-th and the to-th delimiter occurrence (at most 256 are
    // counted; negative indexes count from the end, -1 is the end of the text).
    virtual BaseString SubStringByDelimiter(const char* delimiter, int from, int to) const;
    // Replaces every occurrence, left to right; true when at least one was replaced.
    virtual bool Replace(const char* oldText, const char* newText);

    // Replaces the text by length bytes, which may include zero bytes.
    virtual BaseString& SetBytes(const char* data, int length);

    // The text as a std::string ("" without body).
    std::string ToStdString() const;

protected:
    // A string body's base answers GetHandle with a handle without body.
    explicit BaseString(BaseBodyTag) : Family(BaseBodyTag{}, kKindValue, kStatusNull) {}
};

// Compare with a plain text; both false on a handle without body.
bool operator==(const BaseString& s, const char* text);
bool operator!=(const BaseString& s, const char* text);

// Strict weak order of texts for ordered maps: signed bytes, lexicographic, a handle
// without body first. Unlike IsLess it has no length limit.
struct BaseStringOrder {
    bool operator()(const BaseString& a, const BaseString& b) const;
};

using BaseStringFactory = BaseFactory<BaseString>;
