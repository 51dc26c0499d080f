/*
 * Turns one Winsock error code into at most one log entry, its level picked by the code, the site
 * and the caller's table.
 */
#include "framework/transport/TarqSocketErrorLog.h"

#include "platform/WinsockError.h"
#include "platform/WinsockErrorText.h"

void logWsaError(BaseLog& log, int errorCode, int siteCode, const TarqSocketErrorLevels& levels) {
    int level = 2;
    switch (errorCode) {
        case platform::WSAECONNABORTED:
            level = levels.connectionAbortedLevel;
            break;
        case platform::WSAENOTCONN:
        case platform::WSAEHOSTUNREACH:
            level = 6;
            break;
        case platform::WSAECONNRESET:
            // With kUdpSocketErrorLevels a reset at site 13 is still written, at level 2.
            if (levels.resetSilentOnDrain && siteCode == kDrainSiteCode) return;
            break;
        default:
            break;
    }
    log.LogValue(level, siteCode, "", platform::WinsockErrorText(errorCode), errorCode);
}
