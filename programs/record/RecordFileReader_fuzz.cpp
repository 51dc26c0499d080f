// Feeds arbitrary bytes to the record-file reader as a whole file: it never crashes, hangs or reads
// outside the bytes; each accepted entry's datum lies inside them and its text reads back to the same
// entry; a file read as sound has as many entries as its dataNum says.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "programs/record/RecordFileReader.h"
#include "programs/record/testing/RecordTestTables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static RecordTestTables* tables = new RecordTestTables;
    (void)tables;
    RecordFileReader reader;
    const std::span<const uint8_t> bytes(data, size);
    const RecordFault fault = reader.Read(bytes, size);
    for (const RecordIndexEntry& entry : reader.Entries()) {
        const std::span<const uint8_t> datum = reader.Datum(entry);
        if (datum.size() != static_cast<size_t>(entry.size) || datum.data() < data ||
            datum.data() + datum.size() > data + size)
            std::abort();
        const std::string text = entry.Text().ToStdString();
        RecordIndexEntry again;
        if (text.back() != ' ' || !RecordIndexEntry::Parse(std::string_view(text).substr(0, text.size() - 1), again) ||
            !again.node.Equals(entry.node) || !again.time.Equals(entry.time) || again.size != entry.size ||
            again.offset != entry.offset)
            std::abort();
    }
    if (fault == RecordFault::kNone &&
        (!reader.RefusedEntries().empty() || static_cast<int64_t>(reader.Entries().size()) != reader.Header().dataNum))
        std::abort();
    return 0;
}
