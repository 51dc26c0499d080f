/*
 * Converts between calendar fields, the day-count double and its 8 stored bytes. The civil date
 * helpers count from 1970-01-01, and kEpochOffset shifts that count to the date's own day 0 in
 * both directions. ToFields is where values are checked, and DayText relies on it, while
 * FromFields takes its fields as they come.
 */
#include "programs/database/TarqOleDate.h"

#include <bit>
#include <cmath>
#include <cstdio>

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Days from 1970-01-01 back to 1899-12-30, the day 0 of the date.
constexpr int64_t kEpochOffset = 25569;
// 0001-01-01 .. 9999-12-31 would do arithmetically; years 100 to 9999 are the form's own range.
constexpr double kFirstDay = -657434.0;
constexpr double kLastDay = 2958466.0;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// Inverse of DaysFromCivil; it sets only day, month and year and leaves the time fields alone.
void CivilFromDays(int64_t days, TarqOleDate::Fields& fields) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    fields.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    fields.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    // Needs fields.month already set, because January and February belong to the next civil year.
    fields.year = static_cast<int>(yearOfEra + era * 400 + (fields.month <= 2 ? 1 : 0));
}

}  // namespace

double TarqOleDate::FromFields(const Fields& fields) {
    const int64_t days = DaysFromCivil(fields.year, fields.month, fields.day) + kEpochOffset;
    const int64_t seconds = fields.hour * 3600 + fields.minute * 60 + fields.second;
    return static_cast<double>(days) + static_cast<double>(seconds) / static_cast<double>(kSecondsPerDay);
}

std::optional<TarqOleDate::Fields> TarqOleDate::ToFields(double date) {
    // The range test comes before llround, so the product with 86400 fits 64 bits. NaN needs
    // isfinite, as it would pass both comparisons.
    if (!std::isfinite(date) || date < kFirstDay || date >= kLastDay) return std::nullopt;
    // Whole seconds, rounded, so that a time written as 03:00 reads back as 03:00.
    const int64_t total = std::llround(date * static_cast<double>(kSecondsPerDay));
    // Rounds towards minus infinity so that seconds stays within 0 to 86399 for dates before day 0
    // too: -0.75 gives total -64800, days -1 and seconds 21600, which is 06:00.
    const int64_t days =
        total >= 0 ? total / kSecondsPerDay : -((-total + kSecondsPerDay - 1) / kSecondsPerDay);
    const int64_t seconds = total - days * kSecondsPerDay;
    Fields fields;
    CivilFromDays(days - kEpochOffset, fields);
    fields.hour = static_cast<int>(seconds / 3600);
    fields.minute = static_cast<int>(seconds / 60 % 60);
    fields.second = static_cast<int>(seconds % 60);
    return fields;
}

std::string TarqOleDate::DayText(double date) {
    const std::optional<Fields> fields = ToFields(date);
    if (!fields) return "";
    char text[16];
    std::snprintf(text, sizeof(text), "%04d%02d%02d", fields->year, fields->month, fields->day);
    return text;
}

std::vector<uint8_t> TarqOleDate::ToBytes(double date) {
    const uint64_t bits = std::bit_cast<uint64_t>(date);
    std::vector<uint8_t> bytes(8);
    // Shifting the value instead of copying memory puts the lowest byte first whatever the byte
    // order of the machine.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    return bytes;
}

std::optional<double> TarqOleDate::FromBytes(const std::vector<uint8_t>& bytes) {
    if (bytes.size() != 8) return std::nullopt;
    uint64_t bits = 0;
    for (size_t i = 0; i < bytes.size(); ++i) bits |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return std::bit_cast<double>(bits);
}
