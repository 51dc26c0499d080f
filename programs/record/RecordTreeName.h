#pragma once

#include <string>
#include <string_view>

// The names of the record tree below a record folder: day folders "YYYYMMDD", hour folders "HH",
// and the temporary name "<17 digits>.tmp" under which the writer makes a period's file before
// renaming it (RecordPeriod names them). Only the form is checked, not whether the digits make a
// date. Pure text work.
//
// A record folder is a Windows-style path ("D:\rec") or a host path ("/srv/rec"); a path below it
// keeps the folder's kind, so that every part of the tree is found again under the same name.
class RecordTreeName {
public:
    using Form = bool (*)(std::string_view name);

    static bool IsDayFolder(std::string_view name);
    static bool IsHourFolder(std::string_view name);
    static bool IsTemporaryFile(std::string_view name);

    // `folder`, its separator ("/" after a host path, "\\" otherwise), then `name`.
    static std::string Join(std::string_view folder, std::string_view name);
};
