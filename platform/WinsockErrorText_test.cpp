/*
 * Pins the texts that WinsockErrorText answers. A few are compared in full, among them the two
 * with unusual blanks; the others are checked only for the name in front and the closing
 * parenthesis. A further test holds the codes that must fall through to the shared answer.
 */
#include "platform/WinsockErrorText.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/WinsockError.h"

namespace platform {
namespace {

TEST(WinsockErrorTextTest, KnownCodesAnswerTheirFixedText) {
    EXPECT_STREQ(WinsockErrorText(WSAENETDOWN),
                 "WSAENETDOWN(The network subsystem or the associated service provider has failed.)");
    // Given as a number, so that it also ties the text to 10061 and not just to the constant.
    EXPECT_STREQ(WinsockErrorText(10061), "WSAECONNREFUSED(The attempt to connect was forcefully rejected.)");
    EXPECT_STREQ(WinsockErrorText(WSAEOPNOTSUPP), "WSAEOPNOTSUPP(MSG_OOB was specified)");
    EXPECT_STREQ(WinsockErrorText(WSANOTINITIALISED),
                 "WSANOTINITIALISED(A successful WSAStartup call must occur before using this function.)");
}

TEST(WinsockErrorTextTest, TheTwoTextsWithExtraBlanksKeepThem) {
    EXPECT_STREQ(WinsockErrorText(WSAEWOULDBLOCK),
                 "WSAEWOULDBLOCK (The socket is marked as nonblocking and the connection cannot be completed "
                 "immediately.)");
    EXPECT_STREQ(
        WinsockErrorText(WSAECONNRESET),
        "WSAECONNRESET(The virtual circuit was reset by the remote side executing a hard or abortive "
        "close. )");
}

TEST(WinsockErrorTextTest, CodesOutsideTheTableAreIllegal) {
    // Covers zero, a negative, a small number such as a host errno, one beyond the range, and
    // three codes that have constants in WinsockError.h but no text: 10039, 10059 and 11001.
    for (const int code : {0, 10059, 20000, 10039, WSAHOST_NOT_FOUND, 5, -1}) {
        EXPECT_STREQ(WinsockErrorText(code), "illegal code") << code;
    }
}

TEST(WinsockErrorTextTest, EveryTextStartsWithTheNameOfItsCode) {
    // Numbers are written out instead of the constants, so a constant with a changed value shows
    // up here. The 33 rows match the cases of the switch; a new text needs a new row.
    const struct {
        int code;
        const char* name;
    } table[] = {
        {10004, "WSAEINTR"},           {10013, "WSAEACCES"},          {10014, "WSAEFAULT"},
        {10022, "WSAEINVAL"},          {10024, "WSAEMFILE"},          {10035, "WSAEWOULDBLOCK"},
        {10036, "WSAEINPROGRESS"},     {10037, "WSAEALREADY"},        {10038, "WSAENOTSOCK"},
        {10040, "WSAEMSGSIZE"},        {10041, "WSAEPROTOTYPE"},      {10043, "WSAEPROTONOSUPPORT"},
        {10044, "WSAESOCKTNOSUPPORT"}, {10045, "WSAEOPNOTSUPP"},      {10047, "WSAEAFNOSUPPORT"},
        {10048, "WSAEADDRINUSE"},      {10049, "WSAEADDRNOTAVAIL"},   {10050, "WSAENETDOWN"},
        {10051, "WSAENETUNREACH"},     {10052, "WSAENETRESET"},       {10053, "WSAECONNABORTED"},
        {10054, "WSAECONNRESET"},      {10055, "WSAENOBUFS"},         {10056, "WSAEISCONN"},
        {10057, "WSAENOTCONN"},        {10058, "WSAESHUTDOWN"},       {10060, "WSAETIMEDOUT"},
        {10061, "WSAECONNREFUSED"},    {10065, "WSAEHOSTUNREACH"},    {10067, "WSAEPROCLIM"},
        {10091, "WSASYSNOTREADY"},     {10092, "WSAVERNOTSUPPORTED"}, {10093, "WSANOTINITIALISED"},
    };
    for (const auto& entry : table) {
        const std::string text = WinsockErrorText(entry.code);
        const std::string name = entry.name;
        // Compares the leading part only, so the blank after WSAEWOULDBLOCK does no harm. A code
        // that lost its case would answer "illegal code" and fail here.
        EXPECT_EQ(text.substr(0, name.size()), name) << entry.code;
        // Catches a text that was cut short, for instance by a dropped second literal.
        EXPECT_EQ(text.back(), ')') << entry.code;
    }
}

}  // namespace
}  // namespace platform
