/*
 * Keeps frames in a map ordered by time in milliseconds, so the first element is the oldest;
 * reading it and removing it are separate calls.
 */
#include "programs/rec/SingleBuffer.h"

bool SingleBuffer::Insert(BaseTime& time, BaseMemoryBlock& block) {
    // A taken key leaves the stored frame as it was.
    const auto [at, added] = m_frames.try_emplace(KeyOf(time));
    if (!added) return false;
    at->second.time = time;
    at->second.block.Assign(block);
    return true;
}

bool SingleBuffer::Oldest(BaseTime& time, BaseMemoryBlock& block) {
    if (m_frames.empty()) return false;
    Frame& frame = m_frames.begin()->second;
    time = frame.time;
    block.Assign(frame.block);
    return true;
}

void SingleBuffer::RemoveOldest() {
    if (!m_frames.empty()) m_frames.erase(m_frames.begin());
}
