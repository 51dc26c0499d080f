#pragma once

#include <cstdint>
#include <map>

#include "framework/base/BaseMemoryBlock.h"
#include "framework/base/BaseTime.h"

// The frames of one recorded node, in ascending time, at most one per time (times compare by
// seconds and milliseconds). Holds reference handles: the blocks are shared with whoever passed
// them in. No lock of its own: the multi-stream buffer guards it.
class SingleBuffer {
public:
    // Files a reference to the block at the time; false (nothing changes) when the time is taken.
    bool Insert(BaseTime& time, BaseMemoryBlock& block);
    // The oldest frame: its time and a reference to its block; false when the buffer is empty.
    bool Oldest(BaseTime& time, BaseMemoryBlock& block);
    void RemoveOldest();
    void Clear() { m_frames.clear(); }
    size_t Count() const { return m_frames.size(); }

    // The key a time orders by: seconds since 1970, then milliseconds.
    using Key = int64_t;
    static Key KeyOf(const BaseTime& time) { return time.GetTimeMs(); }

private:
    struct Frame {
        BaseTime time;
        BaseMemoryBlock block;
    };
    std::map<Key, Frame> m_frames;
};
