/*
 * Rounds a time down to its five-second period and derives the end and the names from that start;
 * folders and file agree because all are cut from one 17-digit text.
 */
#include "programs/record/RecordPeriod.h"

#include "programs/record/RecordTreeName.h"

RecordPeriod::RecordPeriod(const BaseTime& start) { m_start = start; }

RecordPeriod RecordPeriod::Of(const BaseTime& t) {
    BaseTime start;
    start = t;
    // For 23:59:57.300 this takes off 300 ms, then 57 % 5 = 2 seconds, which gives 23:59:55.000.
    start.AddMilliSecond(-start.GetMilliSecond());
    start.AddSecond(-(start.GetSecond() % 5));
    return RecordPeriod(start);
}

BaseTime RecordPeriod::Start() const {
    BaseTime start;
    start = m_start;
    return start;
}

BaseTime RecordPeriod::End() const {
    BaseTime end = Start();
    end.AddMilliSecond(kLengthMs);
    return end;
}

BaseString RecordPeriod::StartText() const { return Start().GetString(1); }

BaseString RecordPeriod::DayFolderName() const { return StartText().SubString(0, 8); }

// The second argument is an end position, not a length: characters 8 and 9 of 20240710235955000
// give "23".
BaseString RecordPeriod::HourFolderName() const { return StartText().SubString(8, 10); }

BaseString RecordPeriod::FileName() const { return StartText().Add(".ssa"); }

BaseString RecordPeriod::TemporaryFileName() const { return StartText().Add(".tmp"); }

BaseString RecordPeriod::FilePath(const BaseString& recordFolder) const {
    using Name = RecordTreeName;
    const std::string day = Name::Join(recordFolder.ToStdString(), DayFolderName().ToStdString());
    const std::string hour = Name::Join(day, HourFolderName().ToStdString());
    return BaseString(Name::Join(hour, FileName().ToStdString()));
}
