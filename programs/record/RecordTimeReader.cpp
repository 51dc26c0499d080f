/*
 * Converts a 17-digit time once per second and reuses that conversion for further times of the
 * same second, moving only the milliseconds; other texts go straight to SetString.
 */
#include "programs/record/RecordTimeReader.h"

#include <algorithm>
#include <string_view>

#include "programs/record/RecordTextField.h"

namespace {

constexpr size_t kSecondDigits = 14;

}  // namespace

int RecordTimeReader::Read(const BaseString& text) {
    const std::string_view digits(text.GetStringPtr() ? text.GetStringPtr() : "",
                                  static_cast<size_t>(std::max(text.GetLength(), 0)));
    if (!RecordTextField::IsTime(digits)) {
        // Not the plain form: read as SetString reads it, into a time that starts at the clock's.
        m_second.clear();
        m_time.SetCurrentTime();
        return m_time.SetString(text, 1);
    }
    const std::string_view second = digits.substr(0, kSecondDigits);
    if (second != m_second) {
        // The conversion below ends in 000, so the offset it carries is 0.
        m_milliseconds = 0;
        if (m_time.SetString(BaseString(std::string(second) + "000"), 1) != 0) {
            m_second.clear();
            m_time.SetCurrentTime();
            return 1;
        }
        m_second = second;
    }
    int milliseconds = 0;
    for (const char digit : digits.substr(kSecondDigits)) milliseconds = milliseconds * 10 + (digit - '0');
    // The difference may be negative: after 999, a read of 007 adds -992.
    m_time.AddMilliSecond(milliseconds - m_milliseconds);
    m_milliseconds = milliseconds;
    return 0;
}
