#pragma once

#include <string>

#include "framework/values/UtilValue.h"

// The typed-value body. Only the member of the current type is read; a setter writes the
// type and its own member and leaves the others. The text form of the non-string types
// is formatted by every setter, so that reading never writes: one value may be read
// from several threads at once (a shared message's send threads).
class UtilValueImp final : public UtilValue {
public:
    // Type long, holding the number (the object table's creation argument).
    explicit UtilValueImp(int number);

    using UtilValue::operator=;

    UtilValue* NewInstance(int number) override;
    UtilValue* CloneInstance() override;

    void SetString(const char* text) override;
    void SetString(const BaseString& text) override;
    void SetFloat(float value) override;
    void SetBool(bool value) override;
    void SetLong(int value) override;
    void SetValue(const UtilValue& other) override;
    bool IsEqual(const UtilValue& other) const override;
    bool IsLess(const UtilValue& other) const override;
    int GetLong() const override;
    bool GetBool() const override;
    float GetFloat() const override;
    BaseString GetString() const override;
    const char* GetStringPtr() const override;
    int GetType() const override;
    void TraceMember(BaseLog log, BaseString name) const override;

    // Takes other's type and every member, as a clone would hold them.
    void CopyFrom(const UtilValueImp& other);
    // The stored text of a string value.
    const std::string& StoredText() const { return m_string; }

private:
    const UtilValueImp* Imp() const override { return this; }
    UtilValueImp* Imp() override { return this; }

    // The text form of a type other than string, into m_text.
    void FormatText();

    int m_type = kTypeLong;
    int m_long = 0;
    bool m_bool = false;
    float m_float = 0.0f;
    std::string m_string = "0";
    std::string m_text = "0";
};
