#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// Files that readers must see whole or not at all. Both write `text` to a new temporary file
// beside `path` (mode `mode`, close-on-exec), flush it to disk and then put it in place, so that a
// reader or a crash never sees a torn file; the temporary file is removed on every failure. Each
// costs a create, a write, an fsync and a rename or link.

// Puts the file in place with rename, replacing whatever file was there.
bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view text, unsigned mode);

// Puts the file in place with link, which fails when anything of that name exists already; the
// existing entry is left untouched then.
bool CreateFileAtomically(const std::filesystem::path& path, std::string_view text, unsigned mode);

// Removes from `folder` the temporary files the two above leave when the process is killed
// between making one and putting it in place: the regular files whose name begins with `prefix`
// and ends with ".tmp." and six characters. Only for a start, while no writer of such files
// runs. The number removed; one folder listing.
int RemoveStaleTemporaries(const std::filesystem::path& folder, std::string_view prefix);

}  // namespace platform
