/*
 * Checks message registration and the life of a message thread: binding, posting, quitting,
 * joining and destruction. Handlers record what they did, and the tests read those records after
 * Join, which orders the thread's writes before the reads. Events hold a handler in place where a
 * test needs messages to pile up behind it. Waits are bounded, so a broken thread fails a test
 * instead of hanging it.
 */
#include "platform/MessageThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ThreadId.h"

namespace platform {
namespace {

TEST(RegisterMessageTest, EachNameHasOneIdForTheWholeProcess) {
    const MessageId connect = RegisterMessage("WM_TEST_CONNECT");
    EXPECT_GE(connect, 0xC000u);
    EXPECT_LE(connect, 0xFFFFu);
    EXPECT_EQ(RegisterMessage("WM_TEST_CONNECT"), connect);
    EXPECT_EQ(RegisterMessage("wm_test_Connect"), connect);  // names ignore ASCII case
    EXPECT_NE(RegisterMessage("WM_TEST_RECV"), connect);
    EXPECT_EQ(RegisterMessage(""), 0u);
}

TEST(RegisterMessageTest, ThreadsRegisteringOneNameAtOnceGetTheSameId) {
    // Sized up front, so the references taken below stay valid; each thread writes only its own
    // element and needs no lock.
    std::vector<MessageId> ids(8);
    std::vector<std::thread> threads;
    for (MessageId& id : ids) threads.emplace_back([&id] { id = RegisterMessage("WM_TEST_RACE"); });
    for (std::thread& thread : threads) thread.join();
    // A set drops duplicates, so size 1 means that all eight ids are equal.
    EXPECT_EQ(std::set<MessageId>(ids.begin(), ids.end()).size(), 1u);
    EXPECT_NE(ids[0], 0u);
}

// What the message thread did, in order, and whether all of it ran on that thread.
struct Journal {
    std::vector<std::string> entries;
    std::atomic<uint32_t> threadId{0};
    bool offThread = false;

    void Add(std::string entry) {
        // onStart has to store threadId before the first entry, or that entry counts as off the
        // thread.
        if (CurrentThreadId() != threadId.load()) offThread = true;
        entries.push_back(std::move(entry));
    }
};

TEST(MessageThreadTest, MessagesReachTheirBoundHandlerOnTheThreadInTheOrderPosted) {
    const MessageId first = RegisterMessage("WM_TEST_FIRST");
    const MessageId second = RegisterMessage("WM_TEST_SECOND");
    const MessageId unbound = RegisterMessage("WM_TEST_UNBOUND");
    MessageThread thread;
    Journal journal;
    thread.Bind(first, [&](uintptr_t w, intptr_t l) {
        journal.Add("first " + std::to_string(w) + " " + std::to_string(l));
    });
    thread.Bind(second, [&](uintptr_t w, intptr_t l) {
        journal.Add("second " + std::to_string(w) + " " + std::to_string(l));
    });
    EXPECT_FALSE(thread.PostThreadMessage(first, 0, 0));  // not started: lost
    ASSERT_TRUE(thread.Start(
        [&] {
            // The id comes first because Add compares against it.
            journal.threadId = CurrentThreadId();
            journal.Add(thread.IsCurrent() ? "start" : "start elsewhere");
        },
        [&] { journal.Add("exit"); }));
    // A second Start is refused while the first thread runs, and leaves it undisturbed.
    EXPECT_FALSE(thread.Start());
    EXPECT_NE(thread.ThreadId(), 0u);
    EXPECT_FALSE(thread.IsCurrent());

    std::vector<std::string> expected{"start"};
    for (int i = 0; i < 100; ++i) {
        const bool odd = i % 2 != 0;
        // Even numbers go to the first handler and odd ones to the second, so i = 3 is expected as
        // "second 3 -3". Alternating the ids shows that order holds across handlers, and the
        // negative value that the second argument keeps its sign.
        ASSERT_TRUE(thread.PostThreadMessage(odd ? second : first, static_cast<uintptr_t>(i), -i));
        ASSERT_TRUE(thread.PostThreadMessage(unbound, 1, 1));  // dropped
        expected.push_back((odd ? "second " : "first ") + std::to_string(i) + " " + std::to_string(-i));
    }
    expected.push_back("exit");
    ASSERT_TRUE(thread.Quit(999));
    // The first Quit has already moved the state on, so this one is refused and the code stays
    // 999.
    EXPECT_FALSE(thread.Quit(1));
    EXPECT_FALSE(thread.PostThreadMessage(first, 0, 0));  // behind the quit: refused
    ASSERT_TRUE(thread.Join(10000));
    EXPECT_EQ(thread.ExitCode(), 999);
    EXPECT_EQ(journal.threadId.load(), thread.ThreadId());
    EXPECT_FALSE(journal.offThread);
    // All hundred messages come before "exit", so Quit let the queue drain first.
    EXPECT_EQ(journal.entries, expected);
    EXPECT_FALSE(thread.PostThreadMessage(first, 0, 0));  // ended: lost
}

TEST(MessageThreadTest, AHandlerBoundFromAnotherThreadTakesEffectInPostingOrder) {
    const MessageId id = RegisterMessage("WM_TEST_LATE_BIND");
    MessageThread thread;
    Journal journal;
    ASSERT_TRUE(thread.Start([&] { journal.threadId = CurrentThreadId(); }));
    ASSERT_TRUE(thread.PostThreadMessage(id, 1, 0));  // nothing bound yet: dropped
    // Called off the thread, so the binding is queued behind message 1, which therefore finds no
    // handler.
    thread.Bind(id, [&](uintptr_t w, intptr_t) {
        journal.Add(std::to_string(w));
        // On the thread itself the unbinding acts at once, so message 4 is dropped. The running
        // handler survives because Dispatch holds its own reference.
        if (w == 3) thread.Bind(id, {});  // a handler may unbind itself
    });
    for (uintptr_t w = 2; w <= 4; ++w) ASSERT_TRUE(thread.PostThreadMessage(id, w, 0));
    ASSERT_TRUE(thread.Quit(0));
    ASSERT_TRUE(thread.Join(10000));
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"2", "3"}));
    EXPECT_FALSE(journal.offThread);
}

TEST(MessageThreadTest, JoinWaitsNoLongerThanAskedForABusyThread) {
    const MessageId id = RegisterMessage("WM_TEST_BUSY");
    MessageThread thread;
    Event release(true, false);
    // Keeps the thread busy until the test releases it, with a limit in case that never happens.
    thread.Bind(id, [&](uintptr_t, intptr_t) { release.Wait(10000); });
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(thread.PostThreadMessage(id, 0, 0));
    // Accepted although the handler blocks, because Quit only queues the end.
    ASSERT_TRUE(thread.Quit(7));
    // The handler is still waiting, so 50 ms must run out; a failed Join leaves the thread
    // joinable for the later call.
    EXPECT_FALSE(thread.Join(50));
    EXPECT_EQ(thread.ExitCode(), 0);  // not ended yet
    release.Set();
    EXPECT_TRUE(thread.Join(10000));
    EXPECT_EQ(thread.ExitCode(), 7);
}

TEST(MessageThreadTest, AMessageOfASourceThatExpiredBeforeItsTurnIsDropped) {
    const MessageId id = RegisterMessage("WM_TEST_SOURCE");
    MessageThread thread;
    Event release(true, false);
    std::vector<intptr_t> handled;
    thread.Bind(id, [&](uintptr_t, intptr_t l) {
        // Message 0 blocks here, so messages 1 and 2 are still queued when the first source goes
        // away.
        if (l == 0) release.Wait(10000);
        handled.push_back(l);
    });
    ASSERT_TRUE(thread.Start());
    auto oldSource = std::make_shared<int>(1);
    const auto newSource = std::make_shared<int>(2);
    ASSERT_TRUE(thread.PostThreadMessage(id, 0, 0));  // holds the thread while the sources change
    ASSERT_TRUE(thread.PostThreadMessage(id, 0, 1, oldSource));
    ASSERT_TRUE(thread.PostThreadMessage(id, 0, 2, newSource));
    // Drops the last owner: the queued message holds only a weak reference.
    oldSource.reset();
    release.Set();
    ASSERT_TRUE(thread.Quit(999));
    ASSERT_TRUE(thread.Join(10000));
    EXPECT_EQ(thread.ExitCode(), 999);
    // Message 1 is missing because its source had expired by its turn, while 2 was handled since
    // its source still lives.
    EXPECT_EQ(handled, (std::vector<intptr_t>{0, 2}));
    EXPECT_FALSE(thread.PostThreadMessage(id, 0, 3, newSource));  // ended: lost
}

TEST(MessageThreadTest, DestroyingARunningThreadStopsItAndRunsItsExit) {
    std::atomic<bool> exited{false};
    {
        MessageThread thread;
        // No Quit follows, so leaving the scope makes the destructor stop the loop.
        ASSERT_TRUE(thread.Start({}, [&] { exited = true; }));
    }
    // The destructor joins the thread, so onExit has finished by now.
    EXPECT_TRUE(exited.load());
}

}  // namespace
}  // namespace platform
