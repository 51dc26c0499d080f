#include "programs/record/RecordIndexEntry.h"

#include <string>

#include "programs/record/RecordTextField.h"

BaseString RecordIndexEntry::Text() const {
    return BaseString(node.ToStdString() + ',' + time.ToStdString() + ',' + std::to_string(size) + ',' +
                      std::to_string(offset) + ' ');
}

bool RecordIndexEntry::IsCarriableNode(std::string_view node) {
    return node.find_first_of(std::string_view(", \r\n\0", 5)) == std::string_view::npos;
}

bool RecordIndexEntry::Parse(std::string_view text, RecordIndexEntry& out) {
    std::string_view fields[4];
    for (int i = 0; i < 3; ++i) {
        const size_t comma = text.find(',');
        if (comma == std::string_view::npos) return false;
        fields[i] = text.substr(0, comma);
        text.remove_prefix(comma + 1);
    }
    fields[3] = text;
    RecordIndexEntry entry;
    if (!IsCarriableNode(fields[0]) || !RecordTextField::IsTime(fields[1]) ||
        !RecordTextField::ParseNumber(fields[2], entry.size) || !RecordTextField::ParseNumber(fields[3], entry.offset))
        return false;
    entry.node = BaseString(std::string(fields[0]));
    entry.time = BaseString(std::string(fields[1]));
    out = entry;
    return true;
}
