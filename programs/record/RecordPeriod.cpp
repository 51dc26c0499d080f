#include "programs/record/RecordPeriod.h"

RecordPeriod::RecordPeriod(const BaseTime& start) { m_start = start; }

RecordPeriod RecordPeriod::Of(const BaseTime& t) {
    BaseTime start;
    start = t;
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

BaseString RecordPeriod::HourFolderName() const { return StartText().SubString(8, 10); }

BaseString RecordPeriod::FileName() const { return StartText().Add(".ssa"); }

BaseString RecordPeriod::TemporaryFileName() const { return StartText().Add(".tmp"); }

BaseString RecordPeriod::FilePath(const BaseString& recordFolder) const {
    BaseString path(recordFolder);
    path.Append("\\").Append(DayFolderName()).Append("\\").Append(HourFolderName()).Append("\\");
    return path.Append(FileName());
}
