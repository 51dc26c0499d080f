#pragma once

#include <cstdint>
#include <string>

#include "framework/base/BaseMemoryBlock.h"

// One receive entry of a device session's ring (a media frame being assembled), and the form of
// the record that keeps a session's saved bytes between two reads.
struct ComPexaRequestEntry {
    int32_t nSize = 0;        // expected frame size (saved bytes: their count)
    BaseMemoryBlock buffer;   // frame buffer of at least nSize bytes (saved bytes: the buffer)
    int32_t nPacket = 0;      // nSize / 1400 + 1, set on the entry's first frame
    std::string strTime;      // time-stamp text of the frame header
    int32_t bFirst = 1;       // 1 until the entry took its first frame
    int32_t nRecv = 0;        // bytes of the frame received so far

    // A buffer of at least `size` bytes from the block pools in place of the one held; false (and
    // none held) when the pools give none that large. The frame buffer is a block so that a whole
    // frame is handed on as it was received.
    bool Allocate(int size) {
        buffer.Assign(BaseMemoryBlock(size, 0, kHandleReference));
        if (buffer.IsValid() && buffer.GetTop() != nullptr && buffer.GetCapacity() >= size) return true;
        buffer.Release();
        return false;
    }
    // Start of the buffer; null without one.
    uint8_t* Data() { return buffer.IsValid() ? buffer.GetTop() : nullptr; }
    bool HasBuffer() const { return buffer.IsValid(); }
};
