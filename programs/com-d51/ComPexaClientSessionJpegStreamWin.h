#pragma once

#include <string>

#include "programs/com/ComPexaClientSessionJpegStreamWin.h"

namespace kq_d51 {

// The JPEG session of the second family: the shared session with the family's video request
// ("GET /api/video?framerate=<rate>", the rate mapped by the shared table, no authorisation), the
// reconnection back-off, and no not-encoded reply (such a status is reported as it stands).
class ComPexaClientSessionJpegStreamWin : public ::ComPexaClientSessionJpegStreamWin {
public:
    ComPexaClientSessionJpegStreamWin();

    static std::string VideoRequest(int rate, const std::string& address);

protected:
    std::string StreamRequest(int rate) const override;
};

}  // namespace kq_d51
