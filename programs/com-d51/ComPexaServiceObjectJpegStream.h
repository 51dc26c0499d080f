#pragma once

#include "programs/com/ComPexaServiceObjectJpegStream.h"

namespace kq_d51 {

// "stream.video.jpeg" of the second family: the shared object without the not-encoded state
// (the family's devices have no such reply; every notice is passed on as it comes).
class ComPexaServiceObjectJpegStream : public ::ComPexaServiceObjectJpegStream {
public:
    explicit ComPexaServiceObjectJpegStream(int nodeId) : ::ComPexaServiceObjectJpegStream(nodeId, false) {}
    TarqServiceObject* NewInstance(int nodeId) override;
};

}  // namespace kq_d51
