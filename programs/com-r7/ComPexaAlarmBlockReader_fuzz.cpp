// Feeds arbitrary bytes to the alarm block reader in cuts chosen by the input itself: it never
// crashes or grows past its limit, every block it hands out ends with its first empty line, and
// the blocks with what is left equal the bytes given since the last discard.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "programs/com-r7/ComPexaAlarmBlockReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the read sizes (1 to 256).
    const size_t cut = static_cast<size_t>(data[0]) + 1;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    ComPexaAlarmBlockReader reader;
    std::string handed;
    for (size_t from = 0; from < length; from += cut) {
        const size_t take = length - from < cut ? length - from : cut;
        const bool discarded = reader.Add(bytes + from, take, [&](std::string_view block) {
            if (block.size() < 4 || block.find(ComPexaAlarmBlockReader::kBlockEnd) != block.size() - 4) std::abort();
            if (block.size() > ComPexaAlarmBlockReader::kBlockLimit) std::abort();
            handed.append(block);
        });
        if (discarded) return 0;  // what was dropped cannot be compared
    }
    // Without a discard, nothing is lost: what was handed out is a prefix of the input, and the
    // rest holds no empty line.
    if (std::string_view(bytes, length).substr(0, handed.size()) != handed) std::abort();
    if (std::string_view(bytes, length).substr(handed.size()).find(ComPexaAlarmBlockReader::kBlockEnd) !=
        std::string_view::npos)
        std::abort();
    if (reader.Pending() != (handed.size() < length)) std::abort();
    return 0;
}
