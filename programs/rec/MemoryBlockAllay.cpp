/*
 * Queues memory blocks and writes them to a file in bounded pieces, gathered without joining their
 * bytes: Add appends at the back, WriteTo consumes from the front, and m_total follows both.
 */
#include "programs/rec/MemoryBlockAllay.h"

#include <algorithm>

MemoryBlockAllay::MemoryBlockAllay() { m_log.SetName("MemoryBlockAllay"); }

int MemoryBlockAllay::Add(BaseMemoryBlock& block) {
    m_blocks.emplace_back(block, kHandleReference);
    m_total += block.GetSize();
    return 1;
}

int MemoryBlockAllay::WriteTo(platform::WriteOnlyFile& file, int n) {
    if (n < 1) return -4;
    m_piece.clear();
    int wanted = n;
    size_t whole = 0;  // blocks the piece takes entirely
    bool invalid = false;
    for (BaseMemoryBlock& block : m_blocks) {
        if (wanted == 0) break;
        const int size = block.GetSize();
        if (size <= 0) {
            invalid = true;
            break;
        }
        const int taken = std::min(size, wanted);
        m_piece.push_back(platform::FileBuffer{block.GetData(), static_cast<size_t>(taken)});
        wanted -= taken;
        if (taken == size) ++whole;
    }
    // Blocks leave the queue only after this succeeds, so a failed write keeps them and the total
    // unchanged.
    if (!file.WriteGather(m_piece)) return -1;
    const int written = n - wanted;
    for (size_t i = 0; i < whole; ++i) m_blocks.pop_front();
    if (invalid) {
        m_log.Debug(0, "Invalid data:", "MemoryBlockSize==0");
        // The whole blocks before it are gone, so the front is the one that stopped the gathering.
        m_blocks.pop_front();
    } else if (m_piece.size() > whole) {
        // The piece ended inside the first block left: it keeps the rest.
        BaseMemoryBlock& front = m_blocks.front();
        // Blocks of 3 and 5 bytes with n = 6 give pieces of 3 and 3; the second block keeps 2.
        const size_t taken = m_piece.back().size;
        front.SetData(front.GetData() + taken, front.GetSize() - static_cast<int>(taken));
    }
    m_total -= written;
    return written;
}

void MemoryBlockAllay::Clear() {
    m_blocks.clear();
    m_total = 0;
}
