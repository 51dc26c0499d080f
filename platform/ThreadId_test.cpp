/*
 * Checks that the id repeats within a thread, differs in a second one, and equals the process id
 * on the main thread, which runs the test.
 */
#include "platform/ThreadId.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace platform {
namespace {

TEST(ThreadIdTest, TellsThreadsApartAndTheMainThreadIsTheProcess) {
    EXPECT_EQ(CurrentThreadId(), static_cast<uint32_t>(getpid()));
    EXPECT_EQ(CurrentThreadId(), CurrentThreadId());
    uint32_t other = 0;
    std::thread([&] { other = CurrentThreadId(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, CurrentThreadId());
}

}  // namespace
}  // namespace platform
