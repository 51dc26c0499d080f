#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

// One operating-system thread running one function. Start returns once the new thread runs and
// has published its system-wide id (the id logs show, ThreadId.h). A started thread must be
// joined or detached before the object goes. Used by one owner thread at a time.
class Thread {
public:
    Thread();
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Runs `body` on a new thread with the default stack size. False when no thread can be made
    // (or one was started before and not yet joined or detached).
    bool Start(std::function<void()> body);

    // The started thread's id; 0 before Start.
    uint32_t Id() const { return m_id.load(std::memory_order_acquire); }

    // True between Start and Join or Detach.
    bool Joinable() const;

    // Waits for the thread to end. Must not be called by the thread itself.
    void Join();

    // Lets the thread run on without an owner.
    void Detach();

    // True when the calling thread is this thread; any thread may ask, also while Start runs.
    bool IsCurrent() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::atomic<uint32_t> m_id{0};
};

// Sets a thread's scheduling priority after the Windows relative thread priorities: -2 lowest,
// -1 below normal, 0 normal, 1 above normal, 2 highest, 15 time-critical, as the niceness
// 10, 5, 0, -5, -10 and -20 of that one thread. False when the value is not one of these, or
// when the system refuses (raising a priority needs the right to, CAP_SYS_NICE or RLIMIT_NICE).
bool SetThreadPriority(uint32_t threadId, int relativePriority);

// The niceness of a thread; nullopt when there is no such thread.
std::optional<int> GetThreadNiceness(uint32_t threadId);

}  // namespace platform
