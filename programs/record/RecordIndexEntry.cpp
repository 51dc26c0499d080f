#include "programs/record/RecordIndexEntry.h"

#include <string>

#include "programs/record/RecordTextField.h"

namespace {

// Puts the text into the target's own body when no other handle shares it (no new body, as an
// index holds thousands of entries); else assigns, as a copy does.
void SetText(BaseString& target, std::string_view text) {
    if (target.IsValid() && target.GetRefCount() == 1)
        target.SetBytes(text.data(), static_cast<int>(text.size()));
    else
        target = BaseString(std::string(text));
}

}  // namespace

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
    int64_t size = 0, offset = 0;
    if (!IsCarriableNode(fields[0]) || !RecordTextField::IsTime(fields[1]) ||
        !RecordTextField::ParseNumber(fields[2], size) || !RecordTextField::ParseNumber(fields[3], offset))
        return false;
    SetText(out.node, fields[0]);
    SetText(out.time, fields[1]);
    out.size = size;
    out.offset = offset;
    return true;
}
