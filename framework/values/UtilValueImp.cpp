/*
 * Holds the typed value itself: a type tag, one member for each kind of content and a ready text
 * form. Setters change the tag and the matching member, then call FormatText unless the new
 * content is a string, which serves as its own text. Getters switch on the tag and convert on the
 * fly without writing. SetValue and the comparisons read another UtilValueImp directly through
 * Imp() and fall back to the public getters for anything else.
 */
#include "framework/values/UtilValueImp.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>

#include "framework/values/UtilTraceLine.h"
#include "framework/values/UtilValueConvert.h"

namespace {

// The string equality and order of BaseString: signed bytes, and texts longer than its
// compare limit are neither equal nor ordered.
bool TextEquals(const std::string& a, const char* b, int bLength) {
    // Comparing lengths first keeps memcmp within both texts, and zero bytes inside a text count
    // as content.
    return static_cast<int>(a.size()) == bLength && bLength <= BaseString::kCompareLimit &&
           std::memcmp(a.data(), b, a.size()) == 0;
}

bool TextLess(const std::string& a, const char* b, int bLength) {
    int aLength = static_cast<int>(a.size());
    // The limit applies to the shorter length, so a text of 10001 bytes is still ordered against
    // "a", where n is 1. Only two texts that both exceed the limit are left unordered.
    int n = aLength < bLength ? aLength : bLength;
    if (n > BaseString::kCompareLimit) return false;
    for (int i = 0; i < n; ++i) {
        // As a signed byte 0x82 is -126 and sorts before "A", which is 65; comparing plain char
        // would make the order depend on the platform.
        signed char ca = static_cast<signed char>(a[static_cast<size_t>(i)]);
        signed char cb = static_cast<signed char>(b[i]);
        if (ca != cb) return ca < cb;
    }
    // With a common prefix the shorter text comes first: "a" is less than "ab", and equal texts
    // are not less.
    return aLength < bLength;
}

}  // namespace

// The type is already long by its member initializer, so only the text form has to be brought in
// line with the number.
UtilValueImp::UtilValueImp(int number) : UtilValue(BaseBodyTag{}), m_long(number) { FormatText(); }

UtilValue* UtilValueImp::NewInstance(int number) { return new (std::nothrow) UtilValueImp(number); }

// Gives null when the allocation of the body fails. The 0 is a placeholder that CopyFrom
// overwrites along with everything else.
UtilValue* UtilValueImp::CloneInstance() {
    UtilValueImp* clone = new (std::nothrow) UtilValueImp(0);
    if (clone) clone->CopyFrom(*this);
    return clone;
}

// Copies the inactive members too, as well as the finished text form, so no reformatting is
// needed.
void UtilValueImp::CopyFrom(const UtilValueImp& other) {
    if (&other == this) return;
    m_type = other.m_type;
    m_long = other.m_long;
    m_bool = other.m_bool;
    m_float = other.m_float;
    m_string = other.m_string;
    m_text = other.m_text;
}

void UtilValueImp::SetString(const char* text) {
    // m_text keeps the text of the previous type here. That is harmless because GetString and
    // GetStringPtr choose m_string for this type, and each later change of type refreshes m_text.
    m_type = kTypeString;
    m_string = text ? text : "";
}

void UtilValueImp::SetString(const BaseString& text) {
    m_type = kTypeString;
    m_string = text.ToStdString();
}

void UtilValueImp::SetFloat(float value) {
    m_type = kTypeFloat;
    m_float = value;
    FormatText();
}

void UtilValueImp::SetBool(bool value) {
    m_type = kTypeBool;
    m_bool = value;
    FormatText();
}

void UtilValueImp::SetLong(int value) {
    m_type = kTypeLong;
    m_long = value;
    FormatText();
}

void UtilValueImp::SetValue(const UtilValue& other) {
    // Imp() also looks through a handle to its body, so handle and body sources both take this
    // direct path.
    if (const UtilValueImp* source = other.Imp()) {
        if (source == this) return;
        m_type = source->m_type;
        switch (m_type) {
            case kTypeLong:
                m_long = source->m_long;
                break;
            case kTypeBool:
                m_bool = source->m_bool;
                break;
            case kTypeString:
                m_string = source->m_string;
                break;
            case kTypeFloat:
                m_float = source->m_float;
                break;
            default:
                break;
        }
        // For a string or an untyped value this clears m_text, which leaves no text of the former
        // type behind.
        FormatText();
        return;
    }
    // Reached when other has no UtilValueImp, as with a handle without body. Its type is then -1,
    // no member is copied, and this value holds kTypeError with an empty text.
    m_type = other.GetType();
    switch (m_type) {
        case kTypeLong:
            m_long = other.GetLong();
            break;
        case kTypeBool:
            m_bool = other.GetBool();
            break;
        case kTypeString:
            m_string = other.GetString().ToStdString();
            break;
        case kTypeFloat:
            m_float = other.GetFloat();
            break;
        default:
            break;
    }
    FormatText();
}

bool UtilValueImp::IsEqual(const UtilValue& other) const {
    // No conversion takes place across types: long 1 and the text "1" are unequal.
    if (m_type != other.GetType()) return false;
    switch (m_type) {
        case kTypeLong:
            return m_long == other.GetLong();
        case kTypeBool:
            return m_bool == other.GetBool();
        case kTypeFloat:
            // Ordinary float comparison, so a NaN value is not equal even to itself.
            return other.GetFloat() == m_float;
        case kTypeString: {
            if (const UtilValueImp* source = other.Imp()) {
                const std::string& text = source->m_string;
                return TextEquals(m_string, text.data(), static_cast<int>(text.size()));
            }
            // The local string must outlive the comparison, because the pointer passed on belongs
            // to it.
            BaseString text = other.GetString();
            return text.GetStringPtr() && TextEquals(m_string, text.GetStringPtr(), text.GetLength());
        }
        default:
            return false;
    }
}

bool UtilValueImp::IsLess(const UtilValue& other) const {
    int otherType = other.GetType();
    // Relies on the numeric order of the type constants; renumbering them would change how mixed
    // values sort. An error value, -1, comes before them all.
    if (m_type != otherType) return m_type < otherType;
    switch (m_type) {
        case kTypeLong:
            return m_long < other.GetLong();
        case kTypeBool:
            // Only false against true is less.
            return !m_bool && other.GetBool();
        case kTypeFloat:
            return m_float < other.GetFloat();
        case kTypeString: {
            if (const UtilValueImp* source = other.Imp()) {
                const std::string& text = source->m_string;
                return TextLess(m_string, text.data(), static_cast<int>(text.size()));
            }
            BaseString text = other.GetString();
            return text.GetStringPtr() && TextLess(m_string, text.GetStringPtr(), text.GetLength());
        }
        default:
            return false;
    }
}

int UtilValueImp::GetLong() const {
    switch (m_type) {
        case kTypeLong:
            return m_long;
        case kTypeString:
            // Reads leading digits only, so "12abc" gives 12 and "1e3" gives 1.
            return util_value::TextToLong(m_string.c_str());
        case kTypeBool:
            return m_bool ? 1 : 0;
        case kTypeFloat:
            return util_value::FloatToLong(m_float);
        default:
            return -1;
    }
}

bool UtilValueImp::GetBool() const {
    switch (m_type) {
        case kTypeLong:
            return m_long != 0;
        case kTypeString:
            // An exact comparison with case: "False", "00" and the empty text are all true.
            return m_string != "false" && m_string != "0";
        case kTypeBool:
            return m_bool;
        case kTypeFloat:
            return m_float != 0.0f;
        default:
            return false;
    }
}

float UtilValueImp::GetFloat() const {
    switch (m_type) {
        case kTypeLong:
            return static_cast<float>(m_long);
        case kTypeString:
            return util_value::TextToFloat(m_string.c_str());
        case kTypeBool:
            return m_bool ? 1.0f : 0.0f;
        case kTypeFloat:
            return m_float;
        default:
            return -1.0f;
    }
}

void UtilValueImp::FormatText() {
    char buffer[100];
    switch (m_type) {
        case kTypeLong:
            // to_chars writes no ending zero, so the text is taken as the range up to the returned
            // pointer. A 32-bit number needs at most 11 characters, which means the call cannot
            // run out of room.
            m_text.assign(buffer, std::to_chars(buffer, buffer + sizeof buffer, m_long).ptr);
            break;
        case kTypeBool:
            m_text = m_bool ? "true" : "false";
            break;
        case kTypeFloat:
            // The longest finite float takes 47 characters: a sign, 39 digits, the point and 6
            // decimals. The buffer therefore never cuts a number.
            std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(m_float));
            m_text = buffer;
            break;
        default:
            m_text.clear();
            break;
    }
}

BaseString UtilValueImp::GetString() const {
    return BaseString(m_type == kTypeString ? m_string : m_text);
}

const char* UtilValueImp::GetStringPtr() const {
    // Points into a member, which is why a setter can invalidate it.
    return m_type == kTypeString ? m_string.c_str() : m_text.c_str();
}

int UtilValueImp::GetType() const { return m_type; }

void UtilValueImp::TraceMember(BaseLog log, BaseString name) const {
    // A null pointer for %s would be undefined, so a name without text is traced as empty.
    const char* label = name.GetStringPtr() ? name.GetStringPtr() : "";
    std::string line;
    switch (m_type) {
        case kTypeLong:
            line = UtilTraceLine("%s = (long)%d", label, m_long);
            break;
        case kTypeBool:
            line = UtilTraceLine("%s = (bool)%s", label, m_bool ? "true" : "false");
            break;
        case kTypeString:
            line = UtilTraceLine("%s = (string)%s", label, m_string.c_str());
            break;
        case kTypeFloat:
            line = UtilTraceLine("%s = (float)%f", label, static_cast<double>(m_float));
            break;
        case kTypeNone:
            line = UtilTraceLine("%s = (default)", label);
            break;
        // A body gets this type by SetValue from a handle without body.
        case kTypeError:
            line = UtilTraceLine("%s = (error)", label);
            break;
        default:
            line = UtilTraceLine("%s = (illigal type)", label);
            break;
    }
    log.Trace(0, BaseString(line), BaseString(""));
}
