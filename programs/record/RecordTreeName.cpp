/*
 * Recognises the folder and temporary file names of the record tree by their digits and builds
 * paths in the style the folder already has.
 */
#include "programs/record/RecordTreeName.h"

#include <algorithm>

#include "programs/record/RecordTextField.h"

namespace {

constexpr std::string_view kTemporaryExtension = ".tmp";

}  // namespace

std::string RecordTreeName::Join(std::string_view folder, std::string_view name) {
    std::string path(folder);
    path.push_back(folder.starts_with('/') ? '/' : '\\');
    return path.append(name);
}

bool RecordTreeName::IsDayFolder(std::string_view name) { return RecordTextField::IsDigits(name, 8); }

bool RecordTreeName::IsHourFolder(std::string_view name) { return RecordTextField::IsDigits(name, 2); }

bool RecordTreeName::IsTemporaryFile(std::string_view name) {
    // A 21-character name gives stem 17; one shorter than the extension gives 0, so substr stays
    // in range.
    const size_t stem = name.size() - std::min(name.size(), kTemporaryExtension.size());
    return name.substr(stem) == kTemporaryExtension && RecordTextField::IsTime(name.substr(0, stem));
}
