#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "framework/base/BaseMemoryBlock.h"
#include "framework/base/BaseString.h"
#include "platform/ReadOnlyFile.h"
#include "programs/record/RecordFault.h"
#include "programs/record/RecordHeader.h"
#include "programs/record/RecordIndexEntry.h"

// Reads a record file: the header area [0, 4096), the index area [4096, dataStartAddress) and the
// data area behind it. Every range is checked before it is used:
//   - the file holds the header area, whose text ends at a zero byte and fits RecordHeader's form;
//   - 4096 <= dataStartAddress <= the file length, so the index lies inside the file;
//   - each entry ends with a blank inside the index area and fits RecordIndexEntry's form;
//   - each datum size is 1 to 4194304 bytes and [dataStartAddress + offset, + size) lies inside the
//     file;
//   - dataNum equals the number of entries.
// A fault of the header area refuses the whole file (no entries). A faulty entry is refused on its
// own: the entries that pass every check stay available, in index order, and the refused ones are
// listed with their reason, so a caller may skip them or give the file up. The offsets are not
// required to follow each other; no datum is ever read outside the file.
//
// One reader is used by one thread at a time; it keeps the entries (and, after ReadFile, the open
// file) until the next read. Needs the string table, and the memory-block table for ReadDatum.
class RecordFileReader {
public:
    static constexpr int64_t kMaxDatumSize = 4194304;

    struct RefusedEntry {
        int64_t number;  // 0 = the first entry of the index
        RecordFault fault;
        // The entry's text without its closing blank, within the bytes read (an entry without the
        // blank runs to the end of the index area); valid as long as those bytes.
        std::string_view text;
    };

    // Checks the bytes [0, bytes.size()) of a record file of fileLength bytes that are held in memory;
    // they must reach at least to dataStartAddress (kIndexNotHeld otherwise). The bytes are not
    // copied: Datum() points into them, so they must outlive its use. Answers the first fault in file
    // order (the header's, then each entry's, then the count), kNone for a sound file. Costs one pass
    // over the header and index text.
    RecordFault Read(std::span<const uint8_t> bytes, uint64_t fileLength);

    // Opens the file (a Windows-style or host path; a folder or file name that differs only in ASCII
    // case is found, as on Windows) and reads its header and index areas, which it checks as Read
    // does; the data area is not read. The file stays open for ReadDatum. kCannotOpen when there is
    // no regular file at the path, kCannotRead when it yields fewer bytes than its length.
    RecordFault ReadFile(const BaseString& path);

    // The header of the last read; meaningful when that read got past the header area.
    const RecordHeader& Header() const { return m_header; }
    // The entries of the last read that passed every check, in index order.
    const std::vector<RecordIndexEntry>& Entries() const { return m_entries; }
    // The entries of the last read that were refused, with their reason, in index order.
    const std::vector<RefusedEntry>& RefusedEntries() const { return m_refused; }

    // The datum of an entry of Entries() within the bytes given to Read; empty when those bytes do
    // not hold it (after ReadFile: always, as the data area is not held).
    std::span<const uint8_t> Datum(const RecordIndexEntry& entry) const;

    // Reads the datum of an entry of Entries() from the file opened by ReadFile into a new memory
    // block (of the smallest class that holds it) whose window is the datum. kCannotRead when no file
    // is open or the file now yields fewer bytes.
    RecordFault ReadDatum(const RecordIndexEntry& entry, BaseMemoryBlock& out);

private:
    void Reset();
    RecordFault ReadIndex(std::string_view index, uint64_t fileLength);

    RecordHeader m_header;
    std::vector<RecordIndexEntry> m_entries;
    std::vector<RefusedEntry> m_refused;
    std::span<const uint8_t> m_bytes;
    uint64_t m_fileLength = 0;
    std::vector<uint8_t> m_areas;  // header and index areas of the file read by ReadFile
    platform::ReadOnlyFile m_file;
};
