#include "programs/com-r7/ComPexaAlarmBlockReader.h"

#include <algorithm>

bool ComPexaAlarmBlockReader::Add(const char* bytes, size_t length, const BlockHandler& onBlock) {
    bool discarded = false;
    size_t used = 0;
    while (used < length) {
        // Never more than the block can still hold, so the text stays within the limit.
        const size_t take = std::min(length - used, kBlockLimit - m_text.size());
        // An empty line may begin in the last three bytes already held.
        size_t from = m_text.size() < kBlockEnd.size() ? 0 : m_text.size() - (kBlockEnd.size() - 1);
        m_text.append(bytes + used, take);
        used += take;
        size_t end;
        while ((end = m_text.find(kBlockEnd, from)) != std::string::npos) {
            const size_t blockLength = end + kBlockEnd.size();
            onBlock(std::string_view(m_text).substr(0, blockLength));
            m_text.erase(0, blockLength);
            from = 0;
        }
        if (m_text.size() >= kBlockLimit) {
            m_text.clear();
            discarded = true;
        }
    }
    return discarded;
}
