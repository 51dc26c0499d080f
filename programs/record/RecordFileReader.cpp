/*
 * Checks a record file's header and index and gives access to the data they describe. Read works
 * on bytes the caller holds, while ReadFile loads just the header and index areas and passes them
 * to Read. After Read, Datum returns views into the held bytes; after ReadFile, which holds no
 * data, ReadDatum fetches each datum from the open file. Both rely on the header and file length
 * stored by the last read.
 */
#include "programs/record/RecordFileReader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr uint64_t kAreaSize = RecordHeader::kAreaSize;
// The shortest entry: an empty node, 17 time digits, one digit each for size and offset, three
// commas and the blank.
constexpr uint64_t kShortestEntry = 23;

}  // namespace

void RecordFileReader::Reset() {
    m_header = RecordHeader();
    m_entries.clear();
    m_refused.clear();
    m_bytes = {};
    m_fileLength = 0;
}

// The bytes may be only the beginning of the file; offsets are checked against fileLength, the
// length of the whole file.
RecordFault RecordFileReader::Read(std::span<const uint8_t> bytes, uint64_t fileLength) {
    Reset();
    if (fileLength < kAreaSize) return RecordFault::kShortFile;
    bytes = bytes.first(std::min<uint64_t>(bytes.size(), fileLength));
    if (bytes.size() < kAreaSize) return RecordFault::kIndexNotHeld;
    const char* area = reinterpret_cast<const char*>(bytes.data());
    // The search stops at the end of the header area, so a text without a zero byte is refused,
    // not read on into the index.
    const void* zero = std::memchr(area, 0, kAreaSize);
    RecordHeader header;
    if (!zero || !RecordHeader::Parse(std::string_view(area, static_cast<const char*>(zero) - area), header))
        return RecordFault::kBadHeader;
    const uint64_t dataStart = static_cast<uint64_t>(header.dataStartAddress);
    if (dataStart < kAreaSize || dataStart > fileLength) return RecordFault::kIndexOutsideFile;
    // Stored before the next check because ReadFile takes dataStartAddress from it to learn how
    // much more to load.
    m_header = header;
    if (bytes.size() < dataStart) return RecordFault::kIndexNotHeld;
    // Only a view: the caller's bytes must outlive the use of Datum.
    m_bytes = bytes;
    m_fileLength = fileLength;
    return ReadIndex(std::string_view(area + kAreaSize, dataStart - kAreaSize), fileLength);
}

RecordFault RecordFileReader::ReadIndex(std::string_view index, uint64_t fileLength) {
    // Cannot wrap below zero, since Read has already refused a data start beyond the file's end.
    const uint64_t dataRoom = fileLength - static_cast<uint64_t>(m_header.dataStartAddress);
    // The header's count is capped by what the index can hold, so a huge dataNum reserves little:
    // 4600 index bytes give at most 200 entries.
    m_entries.reserve(std::min<uint64_t>(static_cast<uint64_t>(m_header.dataNum), index.size() / kShortestEntry));
    int64_t number = 0;
    for (; !index.empty(); ++number) {
        const size_t blank = index.find(' ');
        RecordIndexEntry entry;
        RecordFault fault = RecordFault::kNone;
        if (blank == std::string_view::npos || !RecordIndexEntry::Parse(index.substr(0, blank), entry))
            fault = RecordFault::kBadEntry;
        else if (entry.size < 1 || entry.size > kMaxDatumSize)
            fault = RecordFault::kSizeOutOfRange;
        else if (static_cast<uint64_t>(entry.offset) + static_cast<uint64_t>(entry.size) > dataRoom)
            fault = RecordFault::kDatumOutsideFile;
        // A bad entry does not stop the loop; the good ones around it stay usable. The number
        // counts both kinds, so it is the position in the index, not in m_entries.
        if (fault == RecordFault::kNone)
            m_entries.push_back(std::move(entry));
        else
            m_refused.push_back({number, fault, index.substr(0, blank)});
        // An entry without its closing blank runs to the end of the index area.
        index.remove_prefix(blank == std::string_view::npos ? index.size() : blank + 1);
    }
    // The first bad entry decides the result, ahead of a wrong count.
    if (!m_refused.empty()) return m_refused.front().fault;
    return number == m_header.dataNum ? RecordFault::kNone : RecordFault::kCountMismatch;
}

// The file stays open after success and after faults found in its content, so ReadDatum can still
// fetch accepted entries; kCannotRead closes it and clears the results.
RecordFault RecordFileReader::ReadFile(const BaseString& path) {
    Reset();
    m_areas.clear();
    if (!m_file.Open(path.ToStdString())) return RecordFault::kCannotOpen;
    const int64_t length = m_file.Length();
    if (length < 0) return RecordFault::kCannotRead;
    // The header area first, to learn where the index ends; then the index area behind it.
    m_areas.resize(std::min<uint64_t>(static_cast<uint64_t>(length), kAreaSize));
    RecordFault fault = RecordFault::kCannotRead;
    if (m_file.ReadAt(0, m_areas.data(), m_areas.size()) == static_cast<int64_t>(m_areas.size()))
        fault = Read(m_areas, static_cast<uint64_t>(length));
    // Here this fault means that the header was parsed and the index ends beyond the first 4096
    // bytes, so m_header is filled.
    if (fault == RecordFault::kIndexNotHeld) {
        const size_t dataStart = static_cast<size_t>(m_header.dataStartAddress);
        // Growing keeps the header bytes, so only the rest is read: for a data start of 10000,
        // that is 5904 bytes.
        m_areas.resize(dataStart);
        const int64_t want = static_cast<int64_t>(dataStart - kAreaSize);
        fault = m_file.ReadAt(kAreaSize, m_areas.data() + kAreaSize, static_cast<size_t>(want)) == want
                    ? Read(m_areas, static_cast<uint64_t>(length))
                    : RecordFault::kCannotRead;
    }
    if (fault == RecordFault::kCannotRead) {
        Reset();
        m_file.Close();
    }
    return fault;
}

std::span<const uint8_t> RecordFileReader::Datum(const RecordIndexEntry& entry) const {
    const uint64_t start = static_cast<uint64_t>(m_header.dataStartAddress) + static_cast<uint64_t>(entry.offset);
    // The start is compared first, so the subtraction that follows cannot wrap.
    if (entry.offset < 0 || entry.size < 1 || entry.size > kMaxDatumSize || start > m_bytes.size() ||
        static_cast<uint64_t>(entry.size) > m_bytes.size() - start)
        return {};
    return m_bytes.subspan(start, static_cast<size_t>(entry.size));
}

// Assigns out only after a complete read; on any fault it is left as it was.
RecordFault RecordFileReader::ReadDatum(const RecordIndexEntry& entry, BaseMemoryBlock& out) {
    const uint64_t start = static_cast<uint64_t>(m_header.dataStartAddress) + static_cast<uint64_t>(entry.offset);
    if (!m_file.IsOpen()) return RecordFault::kCannotRead;
    if (entry.size < 1 || entry.size > kMaxDatumSize) return RecordFault::kSizeOutOfRange;
    if (entry.offset < 0 || start > m_fileLength || static_cast<uint64_t>(entry.size) > m_fileLength - start)
        return RecordFault::kDatumOutsideFile;
    const int size = static_cast<int>(entry.size);
    BaseMemoryBlock block(size, 0, kHandleReference);
    // The capacity is checked first, so the read never writes into a block smaller than the datum.
    if (block.GetCapacity() < size || m_file.ReadAt(start, block.GetTop(), static_cast<size_t>(size)) != size)
        return RecordFault::kCannotRead;
    block.SetData(block.GetTop(), size);
    out.Assign(block);
    return RecordFault::kNone;
}
