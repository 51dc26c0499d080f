/*
 * Runs four threads through the same round trips and checks that sharing does not alter a result.
 * Each round puts a number into a private tree, exports it to memory, imports it into a second
 * tree, then enciphers and deciphers the exported text. Two atomic counters collect the outcome,
 * and refusals are judged against the timeouts in the recorded log.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "framework/base/testing/RecordingLogWriter.h"
#include "framework/values/UtilValuesCipher.h"
#include "framework/values/UtilValuesIO.h"
#include "framework/values/testing/UtilValuesIOTestTables.h"
#include "platform/testing/ScopedMachineRoot.h"

namespace {

// Threads sharing the one reader and writer (the parser library is not thread-safe, so
// the singleton must serialise them) and ciphers working side by side. An operation may be
// refused only when its lock's wait ran out (a starved machine), which is logged; a result is
// never wrong.
TEST(UtilValuesIOXMLThreadsTest, ThreadsShareTheReaderAndTheCipher) {
    platform::ScopedMachineRoot root;
    UtilValuesIOTestTables tables;
    BaseFactoryEntry<RecordingLogWriter> recorder{false, 0, 1, 0};
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    std::atomic<int> wrong{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong, &refused] {
            for (int round = 0; round < kRounds; ++round) {
                UtilValues tree(0, 0, kHandleNewValue);
                const std::string path = "/thread" + std::to_string(t) + "/round";
                tree.PutValue(path.c_str(), UtilValue(round));
                BaseMemoryBlock text(8192, 0, kHandleNewValue);
                UtilValuesIO io;
                UtilValues back(0, 0, kHandleNewValue);
                if (!io.ExportMemory(tree, text, false) || !io.ImportMemory(back, text)) {
                    ++refused;
                    continue;
                }
                if (back.GetLong(path.c_str(), nullptr) != round) ++wrong;
                UtilValuesCipher cipher;
                BaseMemoryBlock encoded = cipher.Encode(text);
                // A refused Encode gives a null block, which is passed on so that the one test
                // below counts either step.
                BaseMemoryBlock decoded = encoded.IsNull() ? encoded : cipher.Decode(encoded);
                if (decoded.IsNull()) {
                    ++refused;
                    continue;
                }
                // Deciphered data may be longer than the text because of padding, so only the
                // first GetSize bytes of the text are compared and a shorter result counts as
                // wrong.
                if (decoded.GetSize() < text.GetSize() ||
                    std::string(reinterpret_cast<const char*>(decoded.GetData()),
                                static_cast<size_t>(text.GetSize())) !=
                        std::string(reinterpret_cast<const char*>(text.GetData()),
                                    static_cast<size_t>(text.GetSize())))
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    int timeouts = 0;
    for (const RecordingLogWriter::Entry& entry : RecordingLogWriter::At(1)->Entries())
        if (entry.text2 == "mutex timeout") ++timeouts;
    // A round adds at most one refusal, and each needs a logged timeout. The last check wants at
    // least one of the 4 * 25 = 100 rounds to get through.
    EXPECT_LE(refused.load(), timeouts);
    EXPECT_LT(refused.load(), kThreads * kRounds);
}

}  // namespace
