/*
 * Maps a Winsock code to a string literal through one switch, with a shared answer for codes that
 * have no case. No state is kept and nothing is allocated, so a caller may hold the pointer for as
 * long as it likes and must not free it. The wording is fixed: the tests compare several texts
 * character by character, blanks included.
 */
#include "platform/WinsockErrorText.h"

#include "platform/WinsockError.h"

namespace platform {

const char* WinsockErrorText(int code) {
    // The labels are compile-time constants, so giving two of them the same number would stop the
    // build.
    switch (code) {
        case WSAEINTR:
            // Adjacent literals are joined as they stand; the blank before the break is what keeps
            // the two words apart.
            return "WSAEINTR(The blocking Windows Socket 1.1 call was canceled through "
                   "WSACancelBlockingCall.)";
        case WSAEACCES:
            // Describes one cause only. WsaErrorFromErrno answers this code for any EACCES or
            // EPERM, so the text in a log need not match what happened.
            return "WSAEACCES(Attempt to connect datagram socket to broadcast address failed because "
                   "setsockopt option SO_BROADCAST is not enabled.)";
        case WSAEFAULT:
            return "WSAEFAULT(The argp parameter is not a valid part of the user address space.)";
        case WSAEINVAL:
            // Also narrower than the code, which stands for any EINVAL.
            return "WSAEINVAL(The parameter s is a listening socket.)";
        case WSAEMFILE:
            return "WSAEMFILE(No more socket descriptors are available.)";
        case WSAEWOULDBLOCK:
            // The blank before the parenthesis belongs to the text. A connect under way
            // (EINPROGRESS) ends up here too, not at WSAEINPROGRESS.
            return "WSAEWOULDBLOCK (The socket is marked as nonblocking and the connection cannot be "
                   "completed immediately.)";
        case WSAEINPROGRESS:
            // No errno case in WsaErrorFromErrno leads to this code.
            return "WSAEINPROGRESS(A blocking Windows Sockets 1.1 call is in progress, or the service "
                   "provider is still processing a callback function.)";
        case WSAEALREADY:
            return "WSAEALREADY(A nonblocking connect call is in progress on the specified socket.)";
        case WSAENOTSOCK:
            // A bad descriptor (EBADF) gets this text as well, since it shares the code with
            // ENOTSOCK.
            return "WSAENOTSOCK(The descriptor s is not a socket.)";
        case WSAEMSGSIZE:
            return "WSAEMSGSIZE(The message was too large to fit into the specified buffer and was "
                   "truncated.)";
        case WSAEPROTOTYPE:
            return "WSAEPROTOTYPE(The specified protocol is the wrong type for this socket.)";
        case WSAEPROTONOSUPPORT:
            return "WSAEPROTONOSUPPORT(The specified protocol is not supported.)";
        case WSAESOCKTNOSUPPORT:
            return "WSAESOCKTNOSUPPORT(The specified socket type is not supported in this address family.)";
        case WSAEOPNOTSUPP:
            return "WSAEOPNOTSUPP(MSG_OOB was specified)";
        case WSAEAFNOSUPPORT:
            return "WSAEAFNOSUPPORT(The specified address family is not supported.)";
        case WSAEADDRINUSE:
            return "WSAEADDRINUSE(The socket's local address is already in use and the socket was not marked "
                   "to allow address reuse with SO_REUSEADDR.)";
        case WSAEADDRNOTAVAIL:
            return "WSAEADDRNOTAVAIL(The remote address is not a valid address (such as ADDR_ANY).)";
        case WSAENETDOWN:
            return "WSAENETDOWN(The network subsystem or the associated service provider has failed.)";
        case WSAENETUNREACH:
            return "WSAENETUNREACH(The network cannot be reached from this host at this time.)";
        case WSAENETRESET:
            return "WSAENETRESET(The connection has been broken due to the keep-alive activity detecting a "
                   "failure while the operation was in progress.)";
        case WSAECONNABORTED:
            return "WSAECONNABORTED(The virtual circuit was terminated due to a time-out or other failure. "
                   "The application should close the socket as it is no longer usable.)";
        case WSAECONNRESET:
            // The blank before the closing parenthesis is part of the text. A send on a broken
            // connection (EPIPE) shares this code with a reset by the peer.
            return "WSAECONNRESET(The virtual circuit was reset by the remote side executing a hard or "
                   "abortive close. )";
        case WSAENOBUFS:
            // Covers ENOMEM besides ENOBUFS.
            return "WSAENOBUFS(No buffer space is available. The socket cannot be created.)";
        case WSAEISCONN:
            return "WSAEISCONN(The socket is already connected (connection-oriented sockets only).)";
        case WSAENOTCONN:
            return "WSAENOTCONN(The socket is not connected (connection-oriented sockets only).)";
        case WSAESHUTDOWN:
            return "WSAESHUTDOWN(The socket has been shut down; it is not possible to receive on a socket "
                   "after shutdown has been invoked with how set to SD_RECEIVE or SD_BOTH.)";
        case WSAETIMEDOUT:
            return "WSAETIMEDOUT(Attempt to connect timed out without establishing a connection.)";
        case WSAECONNREFUSED:
            return "WSAECONNREFUSED(The attempt to connect was forcefully rejected.)";
        case WSAEHOSTUNREACH:
            return "WSAEHOSTUNREACH(The remote host cannot be reached from this host at this time.)";
        case WSAEPROCLIM:
            // This code and the three after it have no errno case in WsaErrorFromErrno.
            return "WSAEPROCLIM(Limit on the number of tasks supported by the Windows Sockets implementation "
                   "has been reached.)";
        case WSASYSNOTREADY:
            return "WSASYSNOTREADY(Indicates that the underlying network subsystem is not ready for network "
                   "communication.)";
        case WSAVERNOTSUPPORTED:
            return "WSAVERNOTSUPPORTED(The version of Windows Sockets support requested is not provided by "
                   "this particular Windows Sockets implementation.)";
        case WSANOTINITIALISED:
            return "WSANOTINITIALISED(A successful WSAStartup call must occur before using this function.)";
        default:
            // Some constants of WinsockError.h land here too: 10039, 10042, 10046, 10059, 10064
            // and the host-name codes 11001 to 11004. A host errno that WsaErrorFromErrno passed
            // through unchanged does so as well, which is why the number itself is worth logging
            // beside the text.
            return "illegal code";
    }
}

}  // namespace platform
