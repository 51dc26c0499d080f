/*
 * Prepares one stream socket for use: it logs the buffer sizes the system gave, applies the tuned
 * ones, then sets the close behaviour and turns off send coalescing. The accepted flag only
 * selects which pair of tuning values is read. Nothing is returned, so a caller learns of a failed
 * step from the log alone.
 */
#include "framework/transport/TarqStreamSocketOptions.h"

#include "framework/base/UtilSystemInfo.h"
#include "platform/WinsockError.h"

namespace {

constexpr int kOptionSiteCode = 16;
constexpr int kDefaultBufferSize = 65536;
constexpr int kMaxBufferSize = 262144;
constexpr int kSmallestBufferSet = 1024;

void LogSizes(BaseLog& log, platform::Socket& socket, const char* receiveText, const char* sendText,
              const TarqSocketErrorLevels& levels) {
    int receive = 0;
    int send = 0;
    if (!socket.GetReceiveBufferSize(receive) || !socket.GetSendBufferSize(send)) {
        // Fetched before any log call, which could itself replace the thread's last error.
        const int error = platform::WSAGetLastError();
        log.LogValue(kLogDebug, kOptionSiteCode, "", "getsockopt error", error);
        logWsaError(log, error, kOptionSiteCode, levels);
        return;
    }
    log.LogValue(kLogDebug, kOptionSiteCode, "", receiveText, receive);
    log.LogValue(kLogDebug, kOptionSiteCode, "", sendText, send);
}

}  // namespace

void ApplyStreamSocketOptions(BaseLog& log, platform::Socket& socket, bool accepted, bool abortiveClose,
                              const TarqSocketErrorLevels& levels) {
    LogSizes(log, socket, "default SO_RCVBUF=", "default SO_SNDBUF=", levels);

    UtilSystemInfo info;
    const int receive = info.GetConfValue(accepted ? "TarqTransportSocketTcpSspWin.serverRecvBufferSize"
                                                   : "TarqTransportSocketTcpSspWin.clientRecvBufferSize",
                                          kDefaultBufferSize, 0, kMaxBufferSize);
    const int send = info.GetConfValue(accepted ? "TarqTransportSocketTcpSspWin.serverSendBufferSize"
                                                : "TarqTransportSocketTcpSspWin.clientSendBufferSize",
                                       kDefaultBufferSize, 0, kMaxBufferSize);
    bool setOk = true;
    // A tuned value of 1024 or less keeps the system's own size: 0 or 512 changes nothing, while
    // 4096 is set.
    if (receive > kSmallestBufferSet) setOk = socket.SetReceiveBufferSize(receive) && setOk;
    // Skipped once the receive size has failed, so that the error read below still belongs to the
    // call that failed.
    if (setOk && send > kSmallestBufferSet) setOk = socket.SetSendBufferSize(send);
    if (!setOk) {
        const int error = platform::WSAGetLastError();
        log.LogValue(kLogError, kOptionSiteCode, "", "setsockopt error", error);
        logWsaError(log, error, kOptionSiteCode, levels);
    } else {
        // The system may grant another size than the one asked for, hence the second reading.
        LogSizes(log, socket, "set SO_RCVBUF=", "set SO_SNDBUF=", levels);
    }

    if (abortiveClose && !socket.SetLinger(true, 0))
        logWsaError(log, platform::WSAGetLastError(), kOptionSiteCode, levels);
    if (!socket.SetNoDelay(true)) logWsaError(log, platform::WSAGetLastError(), kOptionSiteCode, levels);
}
