/*
 * Turns a record file's header into comma-separated text and back.
 */
#include "programs/record/RecordHeader.h"

#include <string>

#include "programs/record/RecordTextField.h"

BaseString RecordHeader::Text() const {
    std::string text = kVersion;
    text += ',' + std::to_string(dataNum) + ',' + std::to_string(dataStartAddress) + ',';
    text += firstDataTime.ToStdString() + ',' + lastDataTime.ToStdString() + ',' + kLegend;
    return BaseString(text);
}

// Each of the five fields must end with a comma, so the commas inside the legend, which comes
// after the fifth, do no harm.
bool RecordHeader::Parse(std::string_view text, RecordHeader& out) {
    std::string_view fields[5];
    for (std::string_view& field : fields) {
        const size_t comma = text.find(',');
        if (comma == std::string_view::npos) return false;
        field = text.substr(0, comma);
        text.remove_prefix(comma + 1);
    }
    // ParseNumber writes straight into its target, so a local header takes the values and out is
    // assigned only after all five fields fit.
    RecordHeader header;
    if (fields[0] != kVersion || !RecordTextField::ParseNumber(fields[1], header.dataNum) ||
        !RecordTextField::ParseNumber(fields[2], header.dataStartAddress) || !RecordTextField::IsTime(fields[3]) ||
        !RecordTextField::IsTime(fields[4]))
        return false;
    header.firstDataTime = BaseString(std::string(fields[3]));
    header.lastDataTime = BaseString(std::string(fields[4]));
    out = header;
    return true;
}
