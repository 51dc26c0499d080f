#pragma once

#include "framework/base/BaseString.h"
#include "framework/base/BaseTime.h"

// One five-second recording period [start, start + 5000 ms) and the names of its record file.
// Every field and name is read in local standard time (BaseTime mode 1, no daylight-saving shift), so
// names never repeat or skip when daylight saving begins or ends. A period start lies on a whole
// second whose second-of-minute is a multiple of 5.
//
// The file of a period lies in the folders of its own start:
//   <record folder>\YYYYMMDD\HH\YYYYMMDDHHMMSSmmm.ssa
// Every name is made of digits and the extension only, so no time can lead a path out of the record
// folder. A value type; needs the time and string tables. Each call costs a few time conversions.
class RecordPeriod {
public:
    static constexpr int kLengthMs = 5000;

    // The period that holds t: t moved back by its milliseconds and by its second-of-minute modulo 5.
    static RecordPeriod Of(const BaseTime& t);

    // The period start and the end (start + 5000 ms, not part of the period).
    BaseTime Start() const;
    BaseTime End() const;
    // The 17-digit text of the start.
    BaseString StartText() const;
    // "YYYYMMDD" and "HH" of the start.
    BaseString DayFolderName() const;
    BaseString HourFolderName() const;
    // The start's 17 digits followed by ".ssa".
    BaseString FileName() const;
    // The start's 17 digits followed by ".tmp": the name the file is made under before it is whole.
    BaseString TemporaryFileName() const;
    // recordFolder, "\", day folder, "\", hour folder, "\", file name (a Windows-style path; the
    // record folder is taken as it is, without a trailing separator).
    BaseString FilePath(const BaseString& recordFolder) const;

private:
    explicit RecordPeriod(const BaseTime& start);

    BaseTime m_start;
};
