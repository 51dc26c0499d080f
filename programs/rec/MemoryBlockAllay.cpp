#include "programs/rec/MemoryBlockAllay.h"

MemoryBlockAllay::MemoryBlockAllay() { m_log.SetName("MemoryBlockAllay"); }

int MemoryBlockAllay::Add(BaseMemoryBlock& block) {
    m_blocks.emplace_back(block, kHandleReference);
    m_total += block.GetSize();
    return 1;
}

int MemoryBlockAllay::MoveTo(BaseMemoryBlock& destination, int n) {
    if (n < 1) return -4;
    if (!destination.SetData(nullptr, 0)) return -1;
    int moved = 0;
    while (moved < n && !m_blocks.empty()) {
        BaseMemoryBlock& front = m_blocks.front();
        const int size = front.GetSize();
        if (size <= 0) {
            m_log.Debug(0, "Invalid data:", "MemoryBlockSize==0");
            m_blocks.pop_front();
            break;
        }
        const int wanted = n - moved;
        if (wanted < size) {
            if (!destination.MoveData(front, wanted)) break;
            moved += wanted;
            break;
        }
        if (!destination.MoveData(front, size)) break;
        moved += size;
        m_blocks.pop_front();
    }
    m_total -= moved;
    return 1;
}

void MemoryBlockAllay::Clear() {
    m_blocks.clear();
    m_total = 0;
}
