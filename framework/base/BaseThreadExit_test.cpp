// Threads whose owner's call does not return within the exit wait (about 10.1 s): each
// test takes that long, so they live apart from the quick thread tests. Both bodies share
// the exit and destruction code; each test takes one of them.
//
// The tables live as long as the process: a thread that was let go releases its mutex to
// the mutex table whenever it ends, which may be after a test's end.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "framework/base/BaseThread.h"
#include "framework/base/testing/BaseLogTestTables.h"
#include "framework/base/testing/BaseTestTables.h"
#include "framework/base/testing/BaseThreadTestTable.h"
#include "framework/base/testing/RecordingLogWriter.h"
#include "framework/base/testing/RecordingThreadOwner.h"
#include "platform/Clock.h"
#include "platform/testing/ScopedMachineRoot.h"

namespace {

double SecondsSince(uint64_t start) {
    return static_cast<double>(platform::MonotonicNanoseconds() - start) / 1e9;
}

struct ProcessTables {
    BaseTestTables tables;
    BaseLogTestTables logTables;
    BaseFactoryEntry<RecordingLogWriter> fileEntry{false, 0, 1, 0};
    BaseThreadTestTable threads;
};

class BaseThreadExitTest : public ::testing::Test {
protected:
    void SetUp() override {
        static ProcessTables* tables = new ProcessTables;
        (void)tables;
        RecordingLogWriter::At(1)->Clear();
    }

    platform::ScopedMachineRoot m_root;
    RecordingThreadOwner m_owner;  // outlives the calls of every thread of the test

    // Starts a thread (0 dedicated, 1 shared) whose first call waits until Release.
    std::unique_ptr<BaseThread> StartBlockedThread(int typeIndex) {
        auto thread = std::make_unique<BaseThread>(0, typeIndex, kHandleNewValue);
        m_owner.Hold();
        thread->SetOwner(&m_owner, "");
        EXPECT_TRUE(typeIndex == 0 ? thread->Start(1, true, 10, 0) : thread->AddClient(1, &m_owner));
        EXPECT_TRUE(m_owner.WaitForStarted(1, 5000));
        return thread;
    }

    // The FATAL entry with the given second text, if any.
    std::optional<RecordingLogWriter::Entry> Fatal(const std::string& text2) {
        for (const RecordingLogWriter::Entry& e : RecordingLogWriter::At(1)->Entries())
            if (e.level == 1 && e.text2 == text2) return e;
        return std::nullopt;
    }
};

TEST_F(BaseThreadExitTest, ExitGivesUpAfterTheWaitAndLogs) {
    std::unique_ptr<BaseThread> thread = StartBlockedThread(0);
    const uint32_t id = m_owner.Calls()[0].threadId;
    const uint64_t start = platform::MonotonicNanoseconds();
    EXPECT_TRUE(thread->Exit());
    const double waited = SecondsSince(start);
    EXPECT_GE(waited, 10.0);
    EXPECT_LT(waited, 30.0);  // gives up, however busy the machine
    std::optional<RecordingLogWriter::Entry> entry = Fatal("Exit timeout");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->text, "BaseThreadWin");
    EXPECT_EQ(entry->number2, static_cast<int>(id));  // the code is the thread id
    // Once the call returns the thread ends, and destruction does not wait again.
    m_owner.Release();
    ASSERT_TRUE(m_owner.WaitForEnded(1, 5000));
    const uint64_t destroyed = platform::MonotonicNanoseconds();
    thread.reset();
    EXPECT_LT(SecondsSince(destroyed), 5.0);  // not a second 10 s wait
    EXPECT_FALSE(Fatal("destructor timeout"));
    EXPECT_EQ(m_owner.Count(), 1u);
}

TEST_F(BaseThreadExitTest, ABodyDestroyedWhileItsThreadRunsLeavesTheThreadAValidState) {
    std::unique_ptr<BaseThread> thread = StartBlockedThread(1);
    const uint64_t start = platform::MonotonicNanoseconds();
    thread.reset();  // the last reference: the body is destroyed
    EXPECT_GE(SecondsSince(start), 10.0);
    std::optional<RecordingLogWriter::Entry> entry = Fatal("destructor timeout");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->text, "BaseThreadShareWin");
    // The thread still runs the call; when it returns, the thread checks its state and
    // ends. Under AddressSanitizer a freed state would show here.
    m_owner.Release();
    ASSERT_TRUE(m_owner.WaitForEnded(1, 5000));
    platform::SleepMilliseconds(200);
    EXPECT_EQ(m_owner.Count(), 1u);
}

}  // namespace
