/*
 * Checks how errno values become Winsock codes and where the last error is stored. Two tests call
 * WsaErrorFromErrno, with values that have a Winsock code and with values that have none; the
 * third sets and reads the last error from two threads.
 */
#include "platform/WinsockError.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <thread>

namespace platform {
namespace {

// Several errno values share a code: EPIPE and ECONNRESET both give WSAECONNRESET, so the errno
// cannot be recovered from the code.
TEST(WinsockErrorTest, ErrnoValuesMapToTheWinsockCodeOfTheSameMeaning) {
    const struct {
        int errnoValue;
        int code;
    } cases[] = {
        {0, 0},
        {EAGAIN, WSAEWOULDBLOCK},
        {EINPROGRESS, WSAEWOULDBLOCK},  // a non-blocking connect under way
        {ECONNREFUSED, WSAECONNREFUSED},
        {ECONNRESET, WSAECONNRESET},
        {EPIPE, WSAECONNRESET},
        {ECONNABORTED, WSAECONNABORTED},
        {ETIMEDOUT, WSAETIMEDOUT},
        {ENETDOWN, WSAENETDOWN},
        {ENETUNREACH, WSAENETUNREACH},
        {EHOSTUNREACH, WSAEHOSTUNREACH},
        {EADDRINUSE, WSAEADDRINUSE},
        {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
        {EMSGSIZE, WSAEMSGSIZE},
        {ENOTCONN, WSAENOTCONN},
        {EISCONN, WSAEISCONN},
        {EALREADY, WSAEALREADY},
        {EACCES, WSAEACCES},
        {EBADF, WSAENOTSOCK},
        {ENOTSOCK, WSAENOTSOCK},
        {EINVAL, WSAEINVAL},
        {EMFILE, WSAEMFILE},
        {ENOBUFS, WSAENOBUFS},
        {EINTR, WSAEINTR},
        {EAFNOSUPPORT, WSAEAFNOSUPPORT},
        {EOPNOTSUPP, WSAEOPNOTSUPP},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WsaErrorFromErrno(c.errnoValue), c.code) << "errno " << c.errnoValue;
    }
}

TEST(WinsockErrorTest, AnErrnoWithoutWinsockCounterpartStaysAsItIs) {
    EXPECT_EQ(WsaErrorFromErrno(EIO), EIO);
    // Winsock's codes start above 10000, so a smaller result shows that no code was made up for
    // ENOENT.
    EXPECT_LT(WsaErrorFromErrno(ENOENT), 10000);
}

TEST(WinsockErrorTest, TheLastErrorIsKeptPerThread) {
    WSASetLastError(WSAECONNRESET);
    // Starts at -1 so that the 0 expected below can only come from the other thread's read.
    int seenByOther = -1;
    std::thread other([&] {
        seenByOther = WSAGetLastError();
        WSASetLastError(WSAETIMEDOUT);
    });
    // The join comes before the checks: it makes seenByOther safe to read and ensures that the
    // other thread's WSASetLastError has already run.
    other.join();
    EXPECT_EQ(seenByOther, 0);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
}

}  // namespace
}  // namespace platform
