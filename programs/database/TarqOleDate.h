#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The date and time form of the maintenance schedule: days since 30 December 1899 00:00 in a
// double, the fraction being the time of day (an OLE automation date), counted on the calendar
// alone (no time zone). Kept in the registry as its 8 little-endian IEEE 754 bytes. Pure
// arithmetic; no lock, no clock.
class TarqOleDate {
public:
    struct Fields {
        int year = 1899;
        int month = 12;
        int day = 30;
        int hour = 0;
        int minute = 0;
        int second = 0;
    };

    // The date of the fields (1 January 100 to 31 December 9999).
    static double FromFields(const Fields& fields);
    // The fields of a date; nullopt for a value that is no date of years 100 to 9999 (NaN, out of
    // range), as a damaged registry value may be.
    static std::optional<Fields> ToFields(double date);
    // The date's day as "%04d%02d%02d"; "" for no date.
    static std::string DayText(double date);

    // The 8 bytes of the registry value, and back; nullopt unless exactly 8 bytes.
    static std::vector<uint8_t> ToBytes(double date);
    static std::optional<double> FromBytes(const std::vector<uint8_t>& bytes);
};
