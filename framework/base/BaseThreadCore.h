#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "framework/base/BaseLock.h"
#include "framework/base/BaseLog.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/base/BaseObject.h"
#include "framework/base/BaseThreadSchedule.h"
#include "platform/Event.h"
#include "platform/Thread.h"

// What a thread body shares with its operating-system thread: the fields guarded by the
// body mutex (2000 ms, lock code 0), the two auto-reset events, the thread itself and its
// procedure. The thread holds the core with shared ownership, so a body destroyed while
// its thread still runs (one that did not end within the exit wait) leaves that thread a
// live core to finish with; the owner it calls is the body owner's business.
//
// The two bodies differ only in what the thread does after each wait (the hooks below);
// everything else, and the operations they share, live here.
class BaseThreadCore : public std::enable_shared_from_this<BaseThreadCore> {
public:
    // Exit and destruction wait up to 101 x 100 ms for the thread to end.
    static constexpr int kExitRounds = 101;
    static constexpr int kExitRoundMs = 100;

    // `who` names the body in log entries ("BaseThreadWin", "BaseThreadShareWin").
    explicit BaseThreadCore(const char* who);
    BaseThreadCore(const BaseThreadCore&) = delete;
    BaseThreadCore& operator=(const BaseThreadCore&) = delete;
    virtual ~BaseThreadCore();

    const BaseMutexRef& GetMutex() const { return m_mutex; }

    // With the mutex held: creates the events and the thread unless they exist, applies
    // a recorded priority and registers the thread with the thread trace when the logger
    // is at 6 or more. false (logged at FATAL) when something cannot be made; the next
    // Start tries again.
    bool Init(BaseLog& log);
    // With the mutex held: stores what Start gives and sets running (resume is signalled
    // by the caller after unlocking).
    void SetSchedule(int kind, bool repeat, int period, int firstWait);
    void SignalResume();
    void SignalWake();

    // The period Start gave, with the mutex held.
    int GetPeriod() const { return m_period; }
    bool IsExitRequested() const { return m_exitRequested.load(std::memory_order_acquire); }
    // The thread id, 0 before the thread exists.
    uint32_t GetThreadId() const { return m_thread.Id(); }
    // True when the caller runs on this core's thread.
    bool IsOwnThread() const { return m_thread.IsCurrent(); }

    // Requests the end, waits for it (not on the thread itself) and releases the thread;
    // logs "Exit timeout" at FATAL when it did not end. false only on a mutex time-out.
    bool Exit(BaseLog& log);
    // The body's destruction: requests the end without the lock, waits as Exit does
    // ("destructor timeout"), joins the thread when it ended and lets it go otherwise.
    void Shutdown(BaseLog& log);
    bool Suspend(BaseLog& log, const char* operation);
    bool SetPriority(BaseLog& log, const char* operation, int priority);
    int GetPriority(BaseLog& log, const char* operation);
    // Gives the thread's trace entry the logger's name, when the thread exists and the
    // logger is at level 6 or more. With the mutex held.
    void NameTraceEntry(BaseLog& log);

protected:
    // What the thread does after a wait.
    enum class Step {
        Idle,              // go idle
        Wait,              // wait again as the schedule says
        CallThenWait,      // call, then wait as the schedule says (a restart's call, a shared thread's)
        CallThenSchedule,  // call, then advance the fixed-rate schedule
        CallThenIdle,      // call once, then go idle
    };
    struct Call {
        BaseObject* owner = nullptr;
        int kind = 0;
    };

    // At the thread's start, under the mutex; false ends the thread.
    virtual bool Begin() = 0;
    // When the thread resumes from idle, under the mutex.
    virtual void OnResume() = 0;
    // After each wait that found the thread still running; under the mutex when `locked`.
    virtual Step AfterWait(bool locked, uint32_t now, BaseThreadSchedule& schedule, Call& call) = 0;
    // After each call has returned, without the mutex.
    virtual void CallReturned() {}

    // Guarded by the mutex.
    int m_kind = 0;
    bool m_repeat = false;
    int m_period = 10;
    int m_firstWait = 10;

private:
    void Run();
    // Marks the end; the thread returns right after.
    void Finish();
    bool WaitForEnd();
    // Ends the wait of Exit or destruction: joins an ended thread.
    void Release(bool ended);
    // Runs the owner's call, known meanwhile to Exit, which asks it to end.
    void RunCall(const Call& call);

    const char* m_who;
    BaseMutexRef m_mutex;
    bool m_created = false;
    std::unique_ptr<platform::Event> m_resume;
    std::unique_ptr<platform::Event> m_wake;
    platform::Event m_ended{true, false};
    platform::Thread m_thread;
    std::atomic<bool> m_exitRequested{false};
    std::atomic<bool> m_running{false};
    int m_priority = 0;
    // The owner whose call is running, nullptr between calls, and how many Exits are asking it
    // to end that call: a call that has returned waits for them before the owner may go away.
    std::atomic<BaseObject*> m_callOwner{nullptr};
    std::atomic<int> m_asking{0};
};
