/*
 * Four threads write fifty values each to one key, reading each back at once, and after the joins
 * a last pass checks that all 200 survived. The threads hold separate RegistryKey objects, so what
 * they contend for is the store beneath them.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/Registry.h"
#include "platform/testing/ScopedMachineRoot.h"

namespace platform {
namespace {

TEST(RegistryThreadsTest, ThreadsWritingAtOnceLoseNoUpdate) {
    ScopedMachineRoot root;
    constexpr int kThreads = 4;
    constexpr int kWrites = 50;
    const auto name = [](int thread, int i) {
        return "t" + std::to_string(thread) + "_" + std::to_string(i);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &name] {
            RegistryKey key = RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\Tarq");
            for (int i = 0; i < kWrites; ++i) {
                EXPECT_TRUE(key.WriteDword(name(t, i), static_cast<uint32_t>(i)));
                EXPECT_TRUE(key.Read(name(t, i)));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    const RegistryKey key = RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\Tarq");
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kWrites; ++i) {
            const std::optional<RegValue> value = key.Read(name(t, i));
            ASSERT_TRUE(value) << name(t, i);
            // Only the low byte is compared, which is enough because `i` stays below 50 and the
            // higher bytes are zero.
            EXPECT_EQ(value->data[0], i) << name(t, i);
        }
    }
}

}  // namespace
}  // namespace platform
