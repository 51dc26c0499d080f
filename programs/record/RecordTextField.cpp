/*
 * Checks that a text is all decimal digits and turns short ones into numbers; both checks rest on
 * AllDigits, which also holds for an empty text.
 */
#include "programs/record/RecordTextField.h"

#include <algorithm>

namespace {

constexpr size_t kTimeDigits = 17;
constexpr size_t kMaxNumberDigits = 18;

bool AllDigits(std::string_view field) {
    return std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool RecordTextField::IsDigits(std::string_view field, size_t length) {
    return field.size() == length && AllDigits(field);
}

bool RecordTextField::IsTime(std::string_view field) { return IsDigits(field, kTimeDigits); }

bool RecordTextField::ParseNumber(std::string_view field, int64_t& out) {
    // 18 nines stay below the int64_t limit of about 9.22e18; out keeps its old value on refusal.
    if (field.empty() || field.size() > kMaxNumberDigits || !AllDigits(field)) return false;
    int64_t value = 0;
    for (char c : field) value = value * 10 + (c - '0');
    out = value;
    return true;
}
