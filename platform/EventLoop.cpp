#include "platform/EventLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/UniqueFd.h"

namespace platform {

namespace {

constexpr uint64_t kNanosecondsPerMs = 1000000;

uint64_t MsToNs(int ms) { return ms > 0 ? static_cast<uint64_t>(ms) * kNanosecondsPerMs : 0; }

}  // namespace

struct EventLoop::Impl {
    struct Watch {
        uint64_t id;
        unsigned interest;
        std::shared_ptr<IoHandler> handler;
    };
    struct Timer {
        uint64_t due;     // monotonic nanoseconds
        uint64_t period;  // nanoseconds; 0 for a one-shot timer
        std::shared_ptr<Task> task;
    };

    UniqueFd wake{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::atomic<bool> stopped{false};

    std::mutex lock;  // guards everything below
    std::condition_variable callbackDone;
    std::map<int, Watch> watches;
    std::map<TimerId, Timer> timers;
    std::set<std::pair<uint64_t, TimerId>> schedule;  // (due, id) of every pending timer
    std::deque<Task> tasks;
    uint64_t nextId = 1;         // ids of watches and timers, never reused
    uint64_t runningId = 0;      // watch or timer whose callback runs now; 0 for none
    std::thread::id loopThread;  // thread inside RunOnce; none outside it

    // Scratch of the loop's thread, kept to spare allocations per iteration.
    std::vector<pollfd> pollFds;
    std::vector<uint64_t> pollIds;
    std::vector<TimerId> dueTimers;
    // The tasks of one pass, swapped out of `tasks`: a deque made per pass costs two allocations.
    std::deque<Task> takenTasks;

    void Wake() {
        const uint64_t one = 1;
        // A full counter (EAGAIN) still wakes the loop, so the result does not matter.
        [[maybe_unused]] const ssize_t written = write(wake.Get(), &one, sizeof(one));
    }

    // Called with `lock` held: wakes the loop when the caller is not the loop's own thread, which
    // picks the change up by itself before it waits again.
    void WakeUnlessLoopThread() {
        if (loopThread != std::this_thread::get_id()) Wake();
    }

    // Called with `lock` held: waits, unless the caller is the loop's own thread, until the
    // callback of `id` is not running.
    void AwaitCallback(std::unique_lock<std::mutex>& held, uint64_t id) {
        const std::thread::id self = std::this_thread::get_id();
        callbackDone.wait(held, [&] { return runningId != id || loopThread == self; });
    }

    void FinishCallback() {
        {
            std::lock_guard<std::mutex> guard(lock);
            runningId = 0;
        }
        callbackDone.notify_all();
    }

    // Called with `lock` held. Less than zero: no limit.
    int64_t WaitNanoseconds(int maxWaitMs, uint64_t now) const {
        if (!tasks.empty()) return 0;
        int64_t wait = maxWaitMs < 0 ? -1 : static_cast<int64_t>(MsToNs(maxWaitMs));
        if (!schedule.empty()) {
            const uint64_t due = schedule.begin()->first;
            const int64_t untilDue = due > now ? static_cast<int64_t>(due - now) : 0;
            if (wait < 0 || untilDue < wait) wait = untilDue;
        }
        return wait;
    }

    void DispatchWatch(int fd, uint64_t id, short revents) {
        std::shared_ptr<IoHandler> handler;
        unsigned events = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            const auto found = watches.find(fd);
            if (found == watches.end() || found->second.id != id) return;  // removed since the poll
            const unsigned interest = found->second.interest;
            handler = found->second.handler;
            if ((revents & POLLNVAL) != 0) {
                // Closed while watched: report it once rather than poll a dead descriptor forever.
                watches.erase(found);
                events = kIoError;
            } else {
                if (interest == 0) return;  // paused since the poll
                if ((revents & POLLIN) != 0 && (interest & kIoRead) != 0) events |= kIoRead;
                if ((revents & POLLOUT) != 0 && (interest & kIoWrite) != 0) events |= kIoWrite;
                if ((revents & POLLERR) != 0) events |= kIoError;
                if ((revents & POLLHUP) != 0) events |= kIoHangUp;
                if (events == 0) return;
            }
            runningId = id;
        }
        (*handler)(events);
        FinishCallback();
    }

    void RunDueTimers() {
        const uint64_t now = MonotonicNanoseconds();
        dueTimers.clear();
        {
            std::lock_guard<std::mutex> guard(lock);
            for (const auto& [due, id] : schedule) {
                if (due > now) break;
                dueTimers.push_back(id);
            }
        }
        for (const TimerId id : dueTimers) {
            std::shared_ptr<Task> task;
            {
                std::lock_guard<std::mutex> guard(lock);
                const auto found = timers.find(id);
                if (found == timers.end()) continue;  // cancelled by an earlier callback
                Timer& timer = found->second;
                schedule.erase({timer.due, id});
                task = timer.task;
                if (timer.period == 0) {
                    timers.erase(found);
                } else {
                    // Against the clock of now, not of the batch: an earlier callback of this
                    // batch may have run long, and the slots it covered are skipped too.
                    const uint64_t current = MonotonicNanoseconds();
                    uint64_t next = timer.due + timer.period;
                    if (next <= current) next += ((current - next) / timer.period + 1) * timer.period;
                    timer.due = next;
                    schedule.emplace(next, id);
                }
                runningId = id;
            }
            (*task)();
            FinishCallback();
        }
    }

    void RunTasks() {
        takenTasks.clear();  // what a throwing task left behind is dropped, never run again
        {
            std::lock_guard<std::mutex> guard(lock);
            takenTasks.swap(tasks);
        }
        for (Task& task : takenTasks) task();
        takenTasks.clear();
    }
};

EventLoop::EventLoop() : m_impl(std::make_unique<Impl>()) {}

EventLoop::~EventLoop() = default;

bool EventLoop::IsValid() const { return m_impl->wake.Valid(); }

bool EventLoop::IsStopped() const { return m_impl->stopped.load(); }

bool EventLoop::Add(int fd, unsigned interest, IoHandler handler) {
    // A loop without its wake-up descriptor never runs: a watch on it would never be reported.
    if (fd < 0 || !m_impl->wake.Valid()) return false;
    std::lock_guard<std::mutex> guard(m_impl->lock);
    const uint64_t id = m_impl->nextId++;
    const bool added =
        m_impl->watches
            .emplace(fd, Impl::Watch{id, interest, std::make_shared<IoHandler>(std::move(handler))})
            .second;
    if (added) m_impl->WakeUnlessLoopThread();
    return added;
}

bool EventLoop::Modify(int fd, unsigned interest) {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    const auto found = m_impl->watches.find(fd);
    if (found == m_impl->watches.end()) return false;
    found->second.interest = interest;
    m_impl->WakeUnlessLoopThread();
    return true;
}

bool EventLoop::Remove(int fd) {
    std::unique_lock<std::mutex> held(m_impl->lock);
    const auto found = m_impl->watches.find(fd);
    if (found == m_impl->watches.end()) return false;
    const uint64_t id = found->second.id;
    m_impl->watches.erase(found);
    m_impl->WakeUnlessLoopThread();
    m_impl->AwaitCallback(held, id);
    return true;
}

EventLoop::TimerId EventLoop::AddTimer(int delayMs, int periodMs, Task task) {
    const uint64_t due = MonotonicNanoseconds() + MsToNs(delayMs);
    std::lock_guard<std::mutex> guard(m_impl->lock);
    const TimerId id = m_impl->nextId++;
    m_impl->timers.emplace(id, Impl::Timer{due, MsToNs(periodMs), std::make_shared<Task>(std::move(task))});
    m_impl->schedule.emplace(due, id);
    m_impl->WakeUnlessLoopThread();
    return id;
}

bool EventLoop::CancelTimer(TimerId id) {
    std::unique_lock<std::mutex> held(m_impl->lock);
    const auto found = m_impl->timers.find(id);
    const bool pending = found != m_impl->timers.end();
    if (pending) {
        m_impl->schedule.erase({found->second.due, id});
        m_impl->timers.erase(found);
    }
    m_impl->AwaitCallback(held, id);
    return pending;
}

void EventLoop::Post(Task task) {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->tasks.push_back(std::move(task));
    m_impl->WakeUnlessLoopThread();
}

bool EventLoop::RunOnce(int maxWaitMs) {
    Impl& impl = *m_impl;
    if (!impl.wake.Valid() || impl.stopped.load()) return false;

    impl.pollFds.clear();
    impl.pollIds.clear();
    impl.pollFds.push_back(pollfd{impl.wake.Get(), POLLIN, 0});
    impl.pollIds.push_back(0);
    int64_t waitNs;
    {
        std::lock_guard<std::mutex> guard(impl.lock);
        impl.loopThread = std::this_thread::get_id();
        for (const auto& [fd, watch] : impl.watches) {
            if (watch.interest == 0) continue;
            short events = 0;
            if ((watch.interest & kIoRead) != 0) events |= POLLIN;
            if ((watch.interest & kIoWrite) != 0) events |= POLLOUT;
            impl.pollFds.push_back(pollfd{fd, events, 0});
            impl.pollIds.push_back(watch.id);
        }
        waitNs = impl.WaitNanoseconds(maxWaitMs, MonotonicNanoseconds());
    }

    timespec timeout{};
    if (waitNs >= 0) {
        timeout.tv_sec = static_cast<time_t>(waitNs / 1000000000);
        timeout.tv_nsec = static_cast<long>(waitNs % 1000000000);
    }
    const int ready =
        ppoll(impl.pollFds.data(), impl.pollFds.size(), waitNs >= 0 ? &timeout : nullptr, nullptr);
    if (ready > 0) {
        if (impl.pollFds[0].revents != 0) {
            uint64_t count;
            [[maybe_unused]] const ssize_t drained = read(impl.wake.Get(), &count, sizeof(count));
        }
        for (size_t i = 1; i < impl.pollFds.size(); ++i) {
            const pollfd& polled = impl.pollFds[i];
            if (polled.revents != 0) impl.DispatchWatch(polled.fd, impl.pollIds[i], polled.revents);
        }
    }
    impl.RunDueTimers();
    impl.RunTasks();

    {
        std::lock_guard<std::mutex> guard(impl.lock);
        impl.loopThread = std::thread::id();
    }
    impl.callbackDone.notify_all();
    return !impl.stopped.load();
}

void EventLoop::Run() {
    while (RunOnce(-1)) {
    }
}

void EventLoop::Stop() {
    m_impl->stopped.store(true);
    if (m_impl->wake.Valid()) m_impl->Wake();
}

bool EventLoop::IsCurrent() const {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->loopThread == std::this_thread::get_id();
}

}  // namespace platform
