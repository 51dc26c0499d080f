/*
 * Gives the shared JPEG session its connection pacing and the text of its video request.
 */
#include "programs/com-d51/ComPexaClientSessionJpegStreamWin.h"

#include <memory>

#include "programs/com-d51/ComPexaConnectBackoff.h"

namespace kq_d51 {

ComPexaClientSessionJpegStreamWin::ComPexaClientSessionJpegStreamWin() {
    SetNotEncodedKnown(false);
    SetConnectPacing(std::make_unique<ComPexaConnectBackoff>());
}

// VideoRequest(5, "unit") gives "GET /api/video?framerate=5 HTTP/1.1", then "Host: unit" and the
// empty line that ends an HTTP header.
std::string ComPexaClientSessionJpegStreamWin::VideoRequest(int rate, const std::string& address) {
    return "GET /api/video?framerate=" + std::to_string(rate) + " HTTP/1.1\r\nHost: " + address + "\r\n\r\n";
}

std::string ComPexaClientSessionJpegStreamWin::StreamRequest(int rate) const { return VideoRequest(rate, m_address); }

}  // namespace kq_d51
