/*
 * Declares the body that does the text work behind a BaseString handle, with the text owned by the
 * body itself. The using lines keep the base overloads visible, which the overrides of the same
 * name would otherwise hide.
 */
#pragma once

#include <string>

#include "framework/base/BaseString.h"

// The string body: the text with its length, never a null buffer.
class BaseStringWin : public BaseString {
public:
    // Holds the decimal text of the number.
    explicit BaseStringWin(int number);
    // Takes the length from the string, so embedded zero bytes are kept.
    explicit BaseStringWin(std::string text);

    using BaseString::Add;
    using BaseString::Equals;
    using BaseString::IsLess;
    using BaseString::operator=;

    BaseString* NewInstance(int number) override;
    BaseString* CloneInstance() override;

    BaseString& Set(const char* text) override;
    BaseString Add(const char* text) override;
    BaseString Add(const BaseString& other) override;
    const char* GetStringPtr() const override;
    bool IsLess(const BaseString& other) const override;
    bool Equals(const BaseString& other) const override;
    bool NotEquals(const BaseString& other) const override;
    BaseString& Append(const BaseString& other) override;
    // Compares the two arguments; the body's own text plays no part unless it is passed as one of
    // them.
    bool IsLess(const BaseString& a, const BaseString& b) const override;
    bool Equals(const BaseString& a, const BaseString& b) const override;
    int GetLength() const override;
    int Find(const char* text, int start) const override;
    BaseString SubString(int start, int end) const override;
    BaseString SubStringByDelimiter(const char* delimiter, int from, int to) const override;
    bool Replace(const char* oldText, const char* newText) override;
    BaseString& SetBytes(const char* data, int length) override;

private:
    std::string m_str;
};
