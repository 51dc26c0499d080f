/*
 * Exercises the event loop against the real monotonic clock and real loopback datagram sockets:
 * timers, posted tasks, wake-ups from other threads and descriptor watches. Except where a case
 * starts a loop thread, the test drives the loop itself through RunUntil or single RunOnce calls,
 * so callbacks run on its own thread and may write plain locals. Datagrams are sent but not read,
 * so a socket that has received one stays readable. Adding a timer, task or watch outside RunOnce
 * leaves a wake-up pending, which makes the next RunOnce return without sleeping; a second call is
 * then needed to really wait.
 */
#include "platform/EventLoop.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Socket.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kMs = 1000000;  // nanoseconds

// Iterates until `done` or until ten seconds have passed; true when done.
template <typename Done>
bool RunUntil(EventLoop& loop, Done done) {
    // 10000 * kMs is 10^10 ns, ten seconds. Each iteration waits at most 100 ms, so the clock is
    // looked at again even when nothing happens in the loop.
    const uint64_t limit = MonotonicNanoseconds() + 10000 * kMs;
    while (!done() && MonotonicNanoseconds() < limit) loop.RunOnce(100);
    // Asked again so that a condition met by the very last iteration still counts.
    return done();
}

// A datagram socket on the loopback address with its address.
struct Endpoint {
    Socket socket;
    SocketAddress address;

    Endpoint() {
        EXPECT_TRUE(socket.Create(SocketType::kDatagram, true));
        // Port 0 lets the system pick a free port; the address has to be read back after the bind
        // for senders to know it.
        EXPECT_TRUE(socket.Bind(SocketAddress{kLoopbackAddress, 0}));
        EXPECT_TRUE(socket.GetLocalAddress(address));
    }
    int Fd() const { return socket.Descriptor(); }
};

// Waits, on a loop of its own, up to ten seconds for the endpoint to be readable.
bool WaitForReadable(const Endpoint& endpoint) {
    // A separate loop detects the arrival without iterating the one under test. Its handler leaves
    // the datagram in the socket, so the tested loop still finds the descriptor ready.
    EventLoop loop;
    bool readable = false;
    loop.Add(endpoint.Fd(), kIoRead, [&](unsigned) { readable = true; });
    return RunUntil(loop, [&] { return readable; });
}

TEST(EventLoopTimerTest, TimersFireInTheOrderTheyFallDueAndNeverEarly) {
    EventLoop loop;
    ASSERT_TRUE(loop.IsValid());
    // Each timer falls due within [before, after] + its delay, the clock read around its add; a
    // busy machine may delay any add, so the order is checked against those windows: a timer must
    // never fire after one that surely fell due later, nor after one of the same due time added
    // after it.
    struct Added {
        std::string name;
        // Bounds of the due time, from clock reads just before and just after AddTimer, which
        // reads the clock itself somewhere between them.
        uint64_t dueFrom;
        uint64_t dueTo;
    };
    std::vector<Added> added;
    std::vector<size_t> fired;
    bool early = false;
    auto add = [&](int delayMs, std::string name) {
        const size_t index = added.size();
        const uint64_t before = MonotonicNanoseconds();
        // The index, clock reading and delay are copied because they are gone once `add` returns,
        // long before the timer fires. Measuring from before the add can only lengthen the elapsed
        // time, so a result below the delay proves an early firing.
        loop.AddTimer(delayMs, 0, [&, index, before, delayMs] {
            if (MonotonicNanoseconds() - before < static_cast<uint64_t>(delayMs) * kMs) early = true;
            fired.push_back(index);
        });
        const uint64_t delay = static_cast<uint64_t>(delayMs) * kMs;
        added.push_back({std::move(name), before + delay, MonotonicNanoseconds() + delay});
    };
    add(30, "30");
    add(10, "10");
    add(20, "20");
    add(0, "0");
    add(10, "10 later");
    ASSERT_TRUE(RunUntil(loop, [&] { return fired.size() == 5; }));
    for (size_t i = 0; i < fired.size(); ++i) {
        for (size_t j = i + 1; j < fired.size(); ++j) {
            const Added& first = added[fired[i]];
            const Added& then = added[fired[j]];
            // `then` fired after `first`, which is wrong only if its latest possible due time
            // precedes the earliest one of `first`, or equals it while `then` was added earlier.
            // With windows of 10.0 to 10.1 ms and 20.0 to 20.1 ms, the 10 ms timer firing second
            // fails, as 10.1 < 20.0; overlapping windows prove nothing and pass.
            const bool thenWasSurelyDueFirst =
                then.dueTo < first.dueFrom || (then.dueTo <= first.dueFrom && fired[j] < fired[i]);
            EXPECT_FALSE(thenWasSurelyDueFirst) << "\"" << then.name << "\" fired after \"" << first.name << "\"";
        }
    }
    EXPECT_FALSE(early);
}

TEST(EventLoopTimerTest, APeriodicTimerKeepsItsScheduleUntilItCancelsItself) {
    EventLoop loop;
    const uint64_t start = MonotonicNanoseconds();
    std::vector<uint64_t> firings;
    EventLoop::TimerId id = 0;
    // The callback reads `id` by reference. It can run only inside RunOnce, so the assignment is
    // complete by then.
    id = loop.AddTimer(20, 20, [&] {
        firings.push_back(MonotonicNanoseconds() - start);
        if (firings.size() == 5) {
            // True even from its own callback: a periodic timer is put back on the schedule before
            // its task runs, so it is still pending. The loop's own thread does not wait for the
            // running callback, which would deadlock.
            EXPECT_TRUE(loop.CancelTimer(id));
        }
    });
    ASSERT_TRUE(RunUntil(loop, [&] { return firings.size() == 5; }));
    for (size_t k = 0; k < firings.size(); ++k) {
        // Slots are counted from zero: firing 0 is due no earlier than 20 ms after `start`, firing
        // 4 no earlier than 100 ms. Lateness or skipped slots only raise the measured values.
        EXPECT_GE(firings[k], (k + 1) * 20 * kMs) << "firing " << k << " came before its slot";
    }
    // Three periods long, so a timer that survived its cancellation would fire here.
    loop.RunOnce(60);
    EXPECT_EQ(firings.size(), 5u);
    EXPECT_FALSE(loop.CancelTimer(id));
}

TEST(EventLoopTimerTest, MissedFiringsOfAPeriodicTimerAreSkippedNotRunInABurst) {
    EventLoop loop;
    std::vector<uint64_t> firings;
    uint64_t stallEnd = 0;
    // Both timers share one thread, so the sleep in the second one holds this one back.
    loop.AddTimer(0, 10, [&] { firings.push_back(MonotonicNanoseconds()); });
    loop.AddTimer(5, 0, [&] {
        std::this_thread::sleep_for(100ms);  // ten slots go by
        stallEnd = MonotonicNanoseconds();
    });
    ASSERT_TRUE(RunUntil(loop, [&] { return stallEnd != 0 && firings.size() >= 4; }));
    size_t soonAfterStall = 0;
    for (const uint64_t at : firings) {
        // After the stall one overdue firing is expected, then the next regular slot, which may
        // lie within these 5 ms. For a slot due at 10 ms and run at 106 ms, the next is 20 + (86 /
        // 10 + 1) * 10 = 110 ms. Replaying the missed slots would put about ten firings here.
        if (at >= stallEnd && at < stallEnd + 5 * kMs) ++soonAfterStall;
    }
    EXPECT_LE(soonAfterStall, 2u);
}

TEST(EventLoopTimerTest, ACancelledTimerNeverFires) {
    EventLoop loop;
    bool fired = false;
    const EventLoop::TimerId id = loop.AddTimer(10, 0, [&] { fired = true; });
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(loop.CancelTimer(id));
    EXPECT_FALSE(loop.CancelTimer(id));
    // The first call returns at once on the wake-up left by AddTimer; the second can wait its full
    // 40 ms, well past the 10 ms at which the timer would have fired.
    loop.RunOnce(40);
    loop.RunOnce(40);
    EXPECT_FALSE(fired);
}

TEST(EventLoopTaskTest, TasksPostedFromOtherThreadsRunOnTheLoopThreadInTheirOrder) {
    EventLoop loop;
    const std::thread::id loopThread = std::this_thread::get_id();
    constexpr int kPerThread = 500;
    std::vector<int> seen[2];
    bool offThread = false;
    std::vector<std::thread> posters;
    for (int t = 0; t < 2; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // `t` and `i` are copied since the task runs after this poster's loop has moved
                // on. Only the order within one poster is defined, hence a separate list for each.
                loop.Post([&, t, i] {
                    if (std::this_thread::get_id() != loopThread || !loop.IsCurrent()) offThread = true;
                    seen[t].push_back(i);
                });
            }
        });
    }
    // Joining before the first iteration means all 1000 tasks are queued when the loop starts.
    for (std::thread& poster : posters) poster.join();
    ASSERT_TRUE(RunUntil(loop, [&] { return seen[0].size() + seen[1].size() == 2 * kPerThread; }));
    for (const std::vector<int>& order : seen) {
        ASSERT_EQ(order.size(), static_cast<size_t>(kPerThread));
        for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(order[i], i);
    }
    EXPECT_FALSE(offThread);
    EXPECT_FALSE(loop.IsCurrent());  // outside RunOnce
}

TEST(EventLoopTaskTest, ATaskPostedByATaskRunsInALaterIteration) {
    EventLoop loop;
    std::vector<std::string> ran;
    loop.Post([&] {
        ran.push_back("first");
        loop.Post([&] { ran.push_back("second"); });
    });
    // The queue is swapped out before its tasks run, so the inner Post lands in the new queue and
    // is left for the next call.
    loop.RunOnce(0);
    EXPECT_EQ(ran, std::vector<std::string>{"first"});
    loop.RunOnce(0);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
}

TEST(EventLoopTaskTest, ATaskThatPostsItselfForeverDoesNotStarveTimersOrDescriptors) {
    EventLoop loop;
    // The lambda refers to `again` itself while Post receives a copy, so `again` must stay alive
    // as long as the loop iterates. The queue is never empty between iterations, which makes the
    // poll wait zero, yet descriptors and timers are still looked at in each pass.
    std::function<void()> again = [&] { loop.Post(again); };
    loop.Post(again);
    bool timerFired = false;
    loop.AddTimer(20, 0, [&] { timerFired = true; });
    Endpoint receiver;
    Endpoint sender;
    bool readable = false;
    loop.Add(receiver.Fd(), kIoRead, [&](unsigned) { readable = true; });
    ASSERT_EQ(sender.socket.SendTo("x", 1, receiver.address), 1);
    EXPECT_TRUE(RunUntil(loop, [&] { return timerFired && readable; }));
    // The receiver is declared after the loop and so closes first; the watch has to end before
    // that.
    loop.Remove(receiver.Fd());
}

TEST(EventLoopWakeTest, AnotherThreadWakesALoopThatWaitsWithoutTimeLimit) {
    EventLoop loop;
    Endpoint receiver;
    Endpoint sender;
    std::atomic<int> step{0};
    std::thread::id ranOn;
    std::thread loopThread([&] {
        loop.AddTimer(10000, 0, [&] { loop.Stop(); });  // guard: ends the test should wakes fail
        loop.Run();
    });
    // A task, a timer and a descriptor added from here must each be taken up while the loop waits.
    std::this_thread::sleep_for(20ms);
    loop.Post([&] {
        // A plain variable, published by the atomic store to `step` that follows it; the order of
        // the two lines matters.
        ranOn = std::this_thread::get_id();
        step = 1;
    });
    while (step.load() < 1) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    // Due immediately, but the loop is asleep with a time limit taken from the ten-second guard,
    // so only a wake-up gets it noticed promptly.
    loop.AddTimer(0, 0, [&] { step = 2; });
    while (step.load() < 2) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    loop.Add(receiver.Fd(), kIoRead, [&](unsigned) {
        // The datagram is not read, so without this the handler would be called again in each
        // iteration. The loop holds its own reference to the running handler, so erasing the watch
        // does not destroy it mid-call.
        loop.Remove(receiver.Fd());
        step = 3;
    });
    ASSERT_EQ(sender.socket.SendTo("x", 1, receiver.address), 1);
    while (step.load() < 3) std::this_thread::sleep_for(1ms);
    // Must be read before the join, after which the thread object no longer has an id.
    const std::thread::id loopThreadId = loopThread.get_id();
    loop.Stop();
    loopThread.join();
    EXPECT_EQ(ranOn, loopThreadId);
    EXPECT_FALSE(loop.RunOnce(0));  // stays stopped
    EXPECT_TRUE(loop.IsStopped());
}

TEST(EventLoopDescriptorTest, ReadAndWriteReadinessFollowTheInterest) {
    EventLoop loop;
    Endpoint a;
    Endpoint b;
    unsigned seen = 0;
    int calls = 0;
    ASSERT_TRUE(loop.Add(b.Fd(), kIoRead, [&](unsigned events) {
        seen = events;
        ++calls;
    }));
    // The refused call leaves the first handler and its interest in place.
    EXPECT_FALSE(loop.Add(b.Fd(), kIoRead, [](unsigned) {}));  // watched already
    EXPECT_FALSE(loop.Add(-1, kIoRead, [](unsigned) {}));

    loop.RunOnce(20);
    EXPECT_EQ(calls, 0);  // nothing to read yet
    ASSERT_EQ(a.socket.SendTo("x", 1, b.address), 1);
    ASSERT_TRUE(RunUntil(loop, [&] { return calls == 1; }));
    EXPECT_EQ(seen, kIoRead);

    ASSERT_TRUE(loop.Modify(b.Fd(), 0));  // paused: the datagram waits unreported
    loop.RunOnce(20);
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(loop.Modify(b.Fd(), kIoRead | kIoWrite));
    // The unread datagram makes the socket readable and its free send buffer makes it writable, so
    // one call carries both bits.
    loop.RunOnce(20);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(seen, kIoRead | kIoWrite);
    EXPECT_FALSE(loop.Modify(a.Fd(), kIoRead));  // not watched
    EXPECT_TRUE(loop.Remove(b.Fd()));
    EXPECT_FALSE(loop.Remove(b.Fd()));
}

TEST(EventLoopDescriptorTest, ADescriptorRemovedByAnotherHandlerIsNotReportedEvenIfReady) {
    EventLoop loop;
    Endpoint sender;
    Endpoint first;
    Endpoint second;
    std::vector<int> reported;
    // Either handler removes both watches, so the test does not depend on which descriptor is
    // dispatched first.
    for (Endpoint* endpoint : {&first, &second}) {
        loop.Add(endpoint->Fd(), kIoRead, [&, endpoint](unsigned) {
            reported.push_back(endpoint->Fd());
            loop.Remove(first.Fd());
            loop.Remove(second.Fd());
        });
        ASSERT_EQ(sender.socket.SendTo("x", 1, endpoint->address), 1);
    }
    // Both must be ready in the same poll; otherwise the second would go unreported simply because
    // it was not ready.
    ASSERT_TRUE(WaitForReadable(first));
    ASSERT_TRUE(WaitForReadable(second));
    loop.RunOnce(20);
    loop.RunOnce(20);
    EXPECT_EQ(reported.size(), 1u);
}

TEST(EventLoopDescriptorTest, ReadinessOfARemovedDescriptorNeverReachesANewWatchOfItsNumber) {
    EventLoop loop;
    Endpoint sender;
    Endpoint first;  // polled before `second`, whose number is higher
    auto second = std::make_unique<Endpoint>();
    const int reusedFd = second->Fd();
    std::vector<Socket> fresh;
    bool freshReported = false;
    loop.Add(first.Fd(), kIoRead, [&](unsigned) {
        loop.Remove(first.Fd());
        loop.Remove(reusedFd);
        second.reset();
        // The system hands out the lowest free descriptor number. Keeping each new socket open
        // uses up lower gaps until the wanted number comes round, with 16 attempts as the limit.
        while (fresh.size() < 16 && (fresh.empty() || fresh.back().Descriptor() != reusedFd)) {
            fresh.emplace_back();
            fresh.back().Create(SocketType::kDatagram, true);
        }
        ASSERT_EQ(fresh.back().Descriptor(), reusedFd) << "the system did not hand the number out again";
        // The current iteration still holds the old socket's readiness under this number. The new
        // watch has a new id, and dispatch compares ids, so that readiness is discarded.
        loop.Add(reusedFd, kIoRead, [&](unsigned) { freshReported = true; });  // nothing to read there
    });
    loop.Add(reusedFd, kIoRead, [](unsigned) { ADD_FAILURE() << "removed before its turn"; });
    ASSERT_EQ(sender.socket.SendTo("x", 1, first.address), 1);
    ASSERT_EQ(sender.socket.SendTo("x", 1, second->address), 1);
    ASSERT_TRUE(WaitForReadable(first));
    ASSERT_TRUE(WaitForReadable(*second));
    loop.RunOnce(20);
    loop.RunOnce(20);
    EXPECT_FALSE(freshReported);
    loop.Remove(reusedFd);
}

TEST(EventLoopDescriptorTest, RemoveFromAnotherThreadWaitsForTheRunningHandler) {
    EventLoop loop;
    Endpoint sender;
    Endpoint receiver;
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<bool> finished{false};
    loop.Add(receiver.Fd(), kIoRead, [&](unsigned) {
        entered.set_value();
        // Bounded, so that a test which fails to release the handler does not hang the loop
        // thread.
        release.get_future().wait_for(10s);
        // Keeps the handler running for a while after its release: a Remove that returned too soon
        // would find `finished` still false.
        std::this_thread::sleep_for(20ms);
        finished = true;
    });
    ASSERT_EQ(sender.socket.SendTo("x", 1, receiver.address), 1);
    std::thread loopThread([&] { loop.RunOnce(10000); });
    // The remover may start only once the handler is running, or there would be nothing for Remove
    // to wait for.
    entered.get_future().wait();
    std::atomic<bool> finishedWhenRemoved{false};
    std::thread remover([&] {
        EXPECT_TRUE(loop.Remove(receiver.Fd()));
        finishedWhenRemoved = finished.load();
    });
    std::this_thread::sleep_for(20ms);
    release.set_value();
    remover.join();
    loopThread.join();
    EXPECT_TRUE(finishedWhenRemoved);
}

TEST(EventLoopDescriptorTest, ADescriptorClosedWhileWatchedIsReportedOnceAndDropped) {
    EventLoop loop;
    Endpoint endpoint;
    const int fd = endpoint.Fd();
    int calls = 0;
    unsigned seen = 0;
    loop.Add(fd, kIoRead, [&](unsigned events) {
        seen = events;
        ++calls;
    });
    // No descriptor may be opened between this and the next iteration: it could take the same
    // number, and the poll would then see a live descriptor instead of a closed one.
    endpoint.socket.Close();
    loop.RunOnce(100);
    loop.RunOnce(20);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, kIoError);
    EXPECT_FALSE(loop.Remove(fd));
}

// Fills the process's descriptor table (its soft limit lowered to what is open now plus a few)
// for the lifetime of the object, restoring both afterwards.
class FullDescriptorTable {
public:
    FullDescriptorTable() {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        // dup returns the lowest free number, which is released again at once. If that is 10, the
        // limit becomes 18 and the fillers can take 10 to 17 before dup fails.
        const int lowestFree = dup(0);
        close(lowestFree);
        // Copying the saved limits keeps the hard limit unchanged, which is what allows the
        // destructor to raise the soft one again.
        rlimit lowered = m_saved;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree + 8);
        setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd = dup(0); fd >= 0; fd = dup(0)) m_fillers.push_back(fd);
    }
    ~FullDescriptorTable() {
        for (const int fd : m_fillers) close(fd);
        setrlimit(RLIMIT_NOFILE, &m_saved);
    }

private:
    rlimit m_saved{};
    std::vector<int> m_fillers;
};

TEST(EventLoopDescriptorTest, ALoopMadeWhileTheDescriptorTableIsFullRefusesEveryWatch) {
    // Opened before the table is filled, since it needs a descriptor of its own.
    Endpoint endpoint;
    {
        FullDescriptorTable full;
        EventLoop starved;
        EXPECT_FALSE(starved.IsValid());
        EXPECT_FALSE(starved.Add(endpoint.Fd(), kIoRead, [](unsigned) {}));
        EXPECT_FALSE(starved.RunOnce(0));
    }
    EventLoop loop;
    ASSERT_TRUE(loop.IsValid());
    // The same descriptor is accepted once the table has room, so the refusal above came from the
    // loop and not from the socket.
    EXPECT_TRUE(loop.Add(endpoint.Fd(), kIoRead, [](unsigned) {}));
}

}  // namespace
}  // namespace platform
