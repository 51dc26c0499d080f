#pragma once

#include "framework/base/BaseLog.h"

// Where the socket bodies' error levels differ from the common rule (ERROR, but WSAENOTCONN and
// WSAEHOSTUNREACH at DEBUG).
struct TarqSocketErrorLevels {
    // Level of WSAECONNABORTED (10053).
    int connectionAbortedLevel;
    // WSAECONNRESET (10054) is not written from the drain of the transport's own close
    // (site code 13).
    bool resetSilentOnDrain;
};

inline constexpr TarqSocketErrorLevels kTcpSocketErrorLevels{3, true};
inline constexpr TarqSocketErrorLevels kUdpSocketErrorLevels{2, false};
inline constexpr TarqSocketErrorLevels kTcpSspSocketErrorLevels{2, true};

// The drain of a transport's own active close.
inline constexpr int kDrainSiteCode = 13;

// Writes one entry for a Winsock error code: the site code as code, an empty first text, the
// code's fixed text (platform/WinsockErrorText.h, "illegal code" for an unknown one) as second
// text and the code as value, at the level the rules above give.
void logWsaError(BaseLog& log, int errorCode, int siteCode, const TarqSocketErrorLevels& levels);
