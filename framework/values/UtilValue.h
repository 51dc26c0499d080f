#pragma once

#include "framework/base/BaseHandle.h"
#include "framework/base/BaseLog.h"
#include "framework/base/BaseString.h"

class UtilValueImp;

// One typed scalar: none (0), long (1, signed 32 bits), string (2), bool (3) or float
// (4, single precision); -1 is what a handle without body answers for its type. A value
// handle of the value family over a UtilValueImp body (UtilValueFactory, index 0).
//
// Every getter converts from the stored type: texts to numbers as atol and atof do;
// "false" and "0" read as false and any other text as true; numbers to text with "%d"
// and "%f"; truth values as "true" and "false". Without body the getters answer -1,
// false, -1.0, an empty text and null, and the setters do nothing. A value takes no
// lock: one thread at a time, or under the lock of what holds it.
class UtilValue : public BaseHandle<UtilValue> {
public:
    using Family = BaseHandle<UtilValue>;

    static constexpr int kTypeError = -1;
    static constexpr int kTypeNone = 0;
    static constexpr int kTypeLong = 1;
    static constexpr int kTypeString = 2;
    static constexpr int kTypeBool = 3;
    static constexpr int kTypeFloat = 4;

    // kHandleNull: no body; kHandleNewValue: a value handle; kHandleReference: a reference
    // handle. The long forms make
    // the body with the number as creation argument (a C++ long beyond 32 bits
    // saturates); the others make it, then set it.
    explicit UtilValue(int number = 0, int typeIndex = 0, BaseHandleHow how = kHandleNewValue)
        : Family(number, typeIndex, how) {}
    explicit UtilValue(long number, int typeIndex = 0, BaseHandleHow how = kHandleNewValue);
    explicit UtilValue(const char* text, int typeIndex = 0, BaseHandleHow how = kHandleNewValue);
    explicit UtilValue(const BaseString& text, int typeIndex = 0, BaseHandleHow how = kHandleNewValue);
    explicit UtilValue(bool value, int typeIndex = 0, BaseHandleHow how = kHandleNewValue);
    explicit UtilValue(float value, int typeIndex = 0, BaseHandleHow how = kHandleNewValue);
    UtilValue(const UtilValue& h) : Family(h) {}
    UtilValue(const UtilValue& h, BaseHandleHow how) : Family(h, how) {}
    UtilValue(UtilValue&& h) noexcept : Family(std::move(h)) {}

    // The value family's assignment, as SetValue.
    UtilValue& operator=(const UtilValue& h) {
        SetValue(h);
        return *this;
    }

    // Each setter stores its type and its own member; null text counts as empty.
    virtual void SetString(const char* text);
    virtual void SetString(const BaseString& text);
    virtual void SetFloat(float value);
    virtual void SetBool(bool value);
    virtual void SetLong(int value);
    // On a handle: takes a clone of other's body, with its status and type index (no
    // body when other has none). On a body: copies other's type and that type's member.
    virtual void SetValue(const UtilValue& other);
    // Same type and equal content; two values of type none are never equal.
    virtual bool IsEqual(const UtilValue& other) const;
    // Type order none < long < string < bool < float, then the content's order.
    virtual bool IsLess(const UtilValue& other) const;
    virtual int GetLong() const;
    virtual bool GetBool() const;
    virtual float GetFloat() const;
    // A new string holding the text form.
    virtual BaseString GetString() const;
    // The text form inside the body, valid until the next setter or text-form call on
    // this value or its destruction.
    virtual const char* GetStringPtr() const;
    // GetStringPtr, or "" where that is null: never null.
    const char* GetText() const;
    virtual int GetType() const;
    // Formats "name = (type)value" for the logger's trace level, which writes nothing.
    virtual void TraceMember(BaseLog log, BaseString name) const;

protected:
    explicit UtilValue(BaseBodyTag) : Family(BaseBodyTag{}) {}

private:
    friend class UtilValueImp;
    friend class UtilValuesNodeImp;

    // The body as its one class, for copies and comparisons that skip the conversions.
    virtual const UtilValueImp* Imp() const { return GetBody() ? GetBody()->Imp() : nullptr; }
    virtual UtilValueImp* Imp() { return GetBody() ? GetBody()->Imp() : nullptr; }
};

using UtilValueFactory = BaseFactory<UtilValue>;
