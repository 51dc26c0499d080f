#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

// Readiness bits of a descriptor: what a watch asks for, and what its handler is told. Error and
// hang-up are reported whatever the interest, as long as the interest is not empty.
inline constexpr unsigned kIoRead = 1;
inline constexpr unsigned kIoWrite = 2;
inline constexpr unsigned kIoError = 4;
inline constexpr unsigned kIoHangUp = 8;

// The one readiness-and-timer loop: it waits for registered descriptors to become readable or
// writable and for timers on the monotonic clock to fall due, and runs tasks posted from any
// thread. It runs on a thread its owner provides (Run, or RunOnce called over and over), one
// thread at a time; its handlers, timers and tasks all run there, one after the other.
//
// Every other operation may be called from any thread, from inside the loop's own callbacks too.
// Changes made from another thread wake the loop so that they take effect at once. Callbacks must
// not throw.
//
// One iteration does bounded work: it handles each descriptor that was ready once, each timer
// that was due when the timers were looked at once, and the tasks that were queued when the tasks
// were taken; anything these add waits for the next iteration. Readiness is level-triggered: a
// handler that leaves its condition in place is called again in the next iteration. The loop
// never spins: it sleeps in the system's poll until a descriptor, a timer, a task or a wake-up.
// An iteration costs one poll over the watched descriptors (its list rebuilt each time, linear in
// their number) and a locked lookup per callback; a change from another thread costs one write
// to the loop's wake-up descriptor.
class EventLoop {
public:
    using Task = std::function<void()>;
    using IoHandler = std::function<void(unsigned events)>;
    using TimerId = uint64_t;

    // Makes the loop with its wake-up descriptor; IsValid tells whether the system gave one.
    EventLoop();
    // Must not run while a thread is inside RunOnce.
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    bool IsValid() const;

    // Watches `fd` for the kIo bits in `interest` (0 pauses the watch). False when `fd` is
    // negative or watched already, or the loop is invalid. The loop does not own the descriptor: Remove it before closing
    // it. A descriptor closed while watched is reported once with kIoError and then dropped.
    bool Add(int fd, unsigned interest, IoHandler handler);
    // Replaces the interest of a watched descriptor; false when it is not watched.
    bool Modify(int fd, unsigned interest);
    // Ends the watch; false when `fd` was not watched. Once it returns the handler is never
    // called again; called from another thread while the handler runs, it waits until the
    // handler has returned (so the caller must not hold a lock the handler takes).
    bool Remove(int fd);

    // Runs `task` once after `delayMs`, then, when `periodMs` is above 0, every `periodMs` on a
    // fixed schedule (a late firing does not shift the later ones; firings that are missed
    // altogether are skipped, never run in a burst). Timers that fall due together run in the
    // order of their due times, then of their creation. Never runs early. Answers the timer's id,
    // never 0.
    TimerId AddTimer(int delayMs, int periodMs, Task task);
    // Stops a timer; false when it is not pending (a one-shot timer that has run, an unknown id).
    // Once it returns the task is never started again; from another thread while the task runs,
    // it waits until the task has returned.
    bool CancelTimer(TimerId id);

    // Queues `task` to run on the loop's thread in the order of posting. A task posted from inside
    // the loop runs in the same or the next iteration, never inside the call that posted it.
    void Post(Task task);

    // One iteration, waiting at most `maxWaitMs` (less than zero: until something happens, 0: not
    // at all) when nothing is due. False once the loop is stopped (or invalid), true otherwise.
    bool RunOnce(int maxWaitMs);
    // Iterates until Stop.
    void Run();
    // Makes Run, and every RunOnce from now on, return after the current iteration. A stopped
    // loop stays stopped; tasks still queued are dropped with the loop.
    void Stop();
    bool IsStopped() const;

    // True when called on the thread that is inside RunOnce (from a handler, timer or task).
    bool IsCurrent() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace platform
