#pragma once

#include <cstdint>
#include <memory>
#include <string>

// One receive entry of a device session's ring (a media frame being assembled), and the form of
// the record that keeps a session's saved bytes between two reads.
struct ComPexaRequestEntry {
    int32_t nSize = 0;                 // expected frame size (saved bytes: their count)
    std::unique_ptr<uint8_t[]> pData;  // frame buffer of nSize bytes (saved bytes: the buffer)
    int32_t nPacket = 0;               // nSize / 1400 + 1, set on the entry's first frame
    std::string strTime;               // time-stamp text of the frame header
    int32_t bFirst = 1;                // 1 until the entry took its first frame
    int32_t nRecv = 0;                 // bytes of the frame received so far
};
