#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "framework/values/UtilValuesCipher.h"
#include "framework/values/UtilValuesIO.h"
#include "framework/values/testing/UtilValuesIOTestTables.h"
#include "platform/ScopedMachineRoot.h"

namespace {

// Threads sharing the one reader and writer (the parser library is not thread-safe, so
// the singleton must serialise them) and ciphers working side by side.
TEST(UtilValuesIOXMLThreadsTest, ThreadsShareTheReaderAndTheCipher) {
    platform::ScopedMachineRoot root;
    UtilValuesIOTestTables tables;
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < kRounds; ++round) {
                UtilValues tree(0, 0, 1);
                const std::string path = "/thread" + std::to_string(t) + "/round";
                tree.PutValue(path.c_str(), UtilValue(round));
                BaseMemoryBlock text(8192, 0, 1);
                UtilValuesIO io;
                UtilValues back(0, 0, 1);
                if (!io.ExportMemory(tree, text, false) || !io.ImportMemory(back, text) ||
                    back.GetLong(path.c_str(), nullptr) != round)
                    ++failures;
                UtilValuesCipher cipher;
                BaseMemoryBlock encoded = cipher.Encode(text);
                BaseMemoryBlock decoded = cipher.Decode(encoded);
                if (decoded.IsNull() || decoded.GetSize() < text.GetSize() ||
                    std::string(reinterpret_cast<const char*>(decoded.GetData()),
                                static_cast<size_t>(text.GetSize())) !=
                        std::string(reinterpret_cast<const char*>(text.GetData()),
                                    static_cast<size_t>(text.GetSize())))
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
