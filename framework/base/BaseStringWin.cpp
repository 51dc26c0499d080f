/*
 * Keeps a string's text in m_str and answers lookups, comparisons and edits from it. Editing
 * methods change m_str in place and return *this or a flag, while Add and the SubString methods
 * build a new BaseString and leave the body as it was. Comparisons go through ViewOf, so an
 * operand without a body shows up as a null pointer and is handled before any byte is read.
 */
#include "framework/base/BaseStringWin.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int kMaxDelimiters = 256;

// Text and length of a string; null text without body.
struct TextView {
    const char* data;
    int length;
};

// The view borrows the text of s, so s must stay alive and unchanged while the view is in use.
TextView ViewOf(const BaseString& s) { return {s.GetStringPtr(), s.GetLength()}; }

// Bytes are compared as signed values, so 0x82 counts as -126 and sorts before 'A' (65). Both
// buffers must hold at least n bytes.
int CompareSigned(const char* a, const char* b, int n) {
    for (int i = 0; i < n; ++i) {
        signed char ca = static_cast<signed char>(a[i]);
        signed char cb = static_cast<signed char>(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return 0;
}

}  // namespace

BaseStringWin::BaseStringWin(int number) : BaseString(BaseBodyTag{}), m_str(std::to_string(number)) {}

BaseStringWin::BaseStringWin(std::string text) : BaseString(BaseBodyTag{}), m_str(std::move(text)) {}

BaseString* BaseStringWin::NewInstance(int number) { return new (std::nothrow) BaseStringWin(number); }

BaseString* BaseStringWin::CloneInstance() { return new (std::nothrow) BaseStringWin(m_str); }

// Null gives an empty text, and copying stops at the first zero byte; SetBytes is the way to store
// text that contains zeros.
BaseString& BaseStringWin::Set(const char* text) {
    m_str = text ? text : "";
    return *this;
}

BaseString& BaseStringWin::SetBytes(const char* data, int length) {
    if (data && length > 0)
        m_str.assign(data, static_cast<size_t>(length));
    else
        m_str.clear();
    return *this;
}

BaseString BaseStringWin::Add(const char* text) { return BaseString(m_str + (text ? text : "")); }

BaseString BaseStringWin::Add(const BaseString& other) { return BaseString(m_str + other.ToStdString()); }

// The pointer is valid only until m_str next changes or the body is destroyed.
const char* BaseStringWin::GetStringPtr() const { return m_str.c_str(); }

bool BaseStringWin::IsLess(const BaseString& other) const { return IsLess(*this, other); }

bool BaseStringWin::Equals(const BaseString& other) const { return Equals(*this, other); }

bool BaseStringWin::NotEquals(const BaseString& other) const { return !Equals(*this, other); }

BaseString& BaseStringWin::Append(const BaseString& other) {
    m_str += other.ToStdString();
    return *this;
}

// A null left side ranks first. Otherwise the common length decides how much is compared, and on a
// tie the shorter text is less: "a" against "ab" compares one byte, then 1 < 2. When the common
// length exceeds kCompareLimit the answer is false in both directions, so this order cannot tell
// such texts apart.
bool BaseStringWin::IsLess(const BaseString& a, const BaseString& b) const {
    TextView ta = ViewOf(a);
    TextView tb = ViewOf(b);
    if (!ta.data) return true;
    if (!tb.data) return false;
    int n = ta.length < tb.length ? ta.length : tb.length;
    if (n > kCompareLimit) return false;
    int order = CompareSigned(ta.data, tb.data, n);
    if (order != 0) return order < 0;
    return ta.length < tb.length;
}

bool BaseStringWin::Equals(const BaseString& a, const BaseString& b) const {
    TextView ta = ViewOf(a);
    TextView tb = ViewOf(b);
    // Texts above the limit are unequal even to themselves, and NotEquals, being the negation,
    // then answers true.
    if (!ta.data || !tb.data || ta.length != tb.length || ta.length > kCompareLimit) return false;
    return std::memcmp(ta.data, tb.data, static_cast<size_t>(ta.length)) == 0;
}

int BaseStringWin::GetLength() const { return static_cast<int>(m_str.size()); }

int BaseStringWin::Find(const char* text, int start) const {
    if (!text) return -1;
    if (start < 0) start = 0;
    // A start at or past the end finds nothing, not even an empty search text.
    if (start >= GetLength()) return -1;
    size_t at = m_str.find(text, static_cast<size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

BaseString BaseStringWin::SubString(int start, int end) const {
    int length = GetLength();
    if (start < 0) start = 0;
    if (start >= length) return BaseString("");
    // The end is exclusive and -1 means the end of the text. Another negative end falls through to
    // the next check and gives an empty result.
    if (end == -1 || end > length) end = length;
    if (end <= start) return BaseString("");
    return BaseString(m_str.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

BaseString BaseStringWin::SubStringByDelimiter(const char* delimiter, int from, int to) const {
    if (!delimiter) return BaseString("");
    int length = GetLength();
    int width = static_cast<int>(std::strlen(delimiter));
    std::vector<int> found;  // positions, found[k - 1] is the k-th occurrence
    for (int at = Find(delimiter, 0); at >= 0 && static_cast<int>(found.size()) < kMaxDelimiters;
         at = Find(delimiter, at + 1))
        found.push_back(at);
    int n = static_cast<int>(found.size());
    // Turns an occurrence index into a text position. In "a.b.c" found is {1, 3}: from -3 gives
    // found[0] + 1 = 2 and to -2 gives found[1] = 3, which cuts out "b". The offset skips the
    // delimiter at the start of the range only.
    auto position = [&](int index, int offset) {
        if (index == 0) return 0;
        if (index >= 1 && index <= n) return found[index - 1] + offset;
        if (index > n || index == -1) return length;
        if (index >= -1 - n) return found[index + n + 1] + offset;  // -2 names the last one
        return 0;
    };
    return SubString(position(from, width), position(to, 0));
}

bool BaseStringWin::Replace(const char* oldText, const char* newText) {
    if (!oldText || !*oldText) return false;
    std::string replacement = newText ? newText : "";
    size_t oldLength = std::strlen(oldText);
    bool replaced = false;
    // The search resumes behind the inserted text, so a replacement containing oldText is not
    // replaced again: "aXbXc" with X to XX becomes "aXXbXc", resumes at 3 and ends as "aXXbXXc".
    for (size_t at = m_str.find(oldText); at != std::string::npos;
         at = m_str.find(oldText, at + replacement.size())) {
        m_str.replace(at, oldLength, replacement);
        replaced = true;
    }
    return replaced;
}
