#pragma once

#include <cstdint>
#include <deque>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMemoryBlock.h"

// The data of the record file being made, in index order: reference handles to the collected
// blocks and the total size of their windows. Used by the writer's thread only, under the writer's
// mutex; no lock of its own.
class MemoryBlockAllay {
public:
    MemoryBlockAllay();

    // Appends a reference to the block.
    int Add(BaseMemoryBlock& block);
    int64_t GetTotalSize() const { return m_total; }
    int GetCount() const { return static_cast<int>(m_blocks.size()); }
    // Empties the destination's window, then moves up to n bytes into it from the front of the
    // list: whole blocks leave the list, a block moved in part keeps the rest and stays first.
    // -4 for n below 1, -1 when the destination's window cannot be emptied, else 1. A block with an
    // empty window ends the move and leaves the list ("Invalid data:").
    int MoveTo(BaseMemoryBlock& destination, int n);
    void Clear();

private:
    BaseLog m_log;
    std::deque<BaseMemoryBlock> m_blocks;
    int64_t m_total = 0;
};
