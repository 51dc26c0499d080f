/*
 * Exercises the notification sender against a real listening socket in both address forms, then
 * against addresses that are malformed, unset or without a listener. The tests pass the address
 * through the process environment, which the fixture clears afterwards.
 */
#include "platform/ServiceNotify.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/testing/ScopedNotifySocket.h"

namespace platform {
namespace {

class ServiceNotifyTest : public ::testing::Test {
protected:
    ~ServiceNotifyTest() override { unsetenv("NOTIFY_SOCKET"); }
};

TEST_F(ServiceNotifyTest, SendsOneDatagramToAPathOrAnAbstractSocket) {
    // The second pass overwrites the first pass's variable with the new listener's address.
    for (bool abstract : {false, true}) {
        ScopedNotifySocket listener(abstract);
        setenv("NOTIFY_SOCKET", listener.Address().c_str(), 1);
        EXPECT_TRUE(ServiceManagerPresent());
        ASSERT_TRUE(NotifyServiceManager("READY=1\nSTATUS=running\n"));
        ASSERT_TRUE(NotifyServiceManager("STATUS=paused\n"));
        // Both messages were sent before this read, so getting the first one alone shows that
        // datagram boundaries are kept.
        EXPECT_EQ(listener.Receive(2000), "READY=1\nSTATUS=running\n") << listener.Address();
        EXPECT_EQ(listener.Receive(2000), "STATUS=paused\n");
        EXPECT_FALSE(listener.Receive(0).has_value());
    }
}

TEST_F(ServiceNotifyTest, WithoutAUsableAddressNothingIsSent) {
    // This makes 108 characters, one more than a path may have beside its NUL.
    const std::string tooLong = "/" + std::string(107, 'x');
    for (const char* address : {"", "relative/socket", "@", "/", tooLong.c_str()}) {
        setenv("NOTIFY_SOCKET", address, 1);
        EXPECT_FALSE(ServiceManagerPresent()) << address;
        EXPECT_FALSE(NotifyServiceManager("READY=1\n")) << address;
    }
    unsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(ServiceManagerPresent());
    EXPECT_FALSE(NotifyServiceManager("READY=1\n"));
    // A path nobody listens on.
    setenv("NOTIFY_SOCKET", "/nonexistent/tarq-notify", 1);
    // The address is well formed, so only the send finds out that there is no listener.
    EXPECT_TRUE(ServiceManagerPresent());
    EXPECT_FALSE(NotifyServiceManager("READY=1\n"));
}

}  // namespace
}  // namespace platform
