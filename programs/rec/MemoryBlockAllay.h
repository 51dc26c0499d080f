#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMemoryBlock.h"
#include "platform/WriteOnlyFile.h"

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
    // Appends up to n bytes from the front of the list to the file in one gathered write, straight
    // from the blocks (no write block, no copy): whole blocks leave the list, a block written in
    // part keeps the rest and stays first. Answers the bytes written; -4 for n below 1, -1 when the
    // write fails (the list is left as it was). A block with an empty window ends the piece and
    // leaves the list ("Invalid data:"); first in the list, it makes a piece of 0 bytes.
    int WriteTo(platform::WriteOnlyFile& file, int n);
    void Clear();

private:
    BaseLog m_log;
    std::deque<BaseMemoryBlock> m_blocks;
    std::vector<platform::FileBuffer> m_piece;  // scratch of WriteTo, kept to spare allocations
    int64_t m_total = 0;
};
