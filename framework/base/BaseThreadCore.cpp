/*
 * Runs one operating-system thread that idles on the resume event, makes its owner's calls when
 * the schedule says so, and ends on request. Other threads change the shared fields and then
 * signal: resume starts an idle thread, wake cuts a wait short. Run copies what it needs under
 * m_mutex and makes each call without it, so a ThreadCall can itself use operations that lock.
 * Exit and Shutdown set the exit flag, signal both events and wait for m_ended, which Finish sets.
 */
#include "framework/base/BaseThreadCore.h"

#include <new>
#include <string>

#include "framework/base/ThreadTrace.h"
#include "platform/Clock.h"

namespace {

// The Windows relative priority of a setting -2..3 (3 is THREAD_PRIORITY_TIME_CRITICAL).
int RelativePriority(int priority) { return priority == 3 ? 15 : priority; }

}  // namespace

// Only the pointer is kept, so the text must outlive the core; a string literal does.
BaseThreadCore::BaseThreadCore(const char* who) : m_who(who) {}

BaseThreadCore::~BaseThreadCore() = default;

bool BaseThreadCore::Init(BaseLog& log) {
    if (m_created) return true;
    const std::string where = std::string(m_who) + "::init()";
    // Both events must exist before the thread starts, since Run ends at once when either is
    // missing. An event left from a failed attempt is reused.
    if (!m_resume) m_resume.reset(new (std::nothrow) platform::Event(false, false));
    if (!m_wake) m_wake.reset(new (std::nothrow) platform::Event(false, false));
    if (!m_resume || !m_wake) {
        log.Fatal(0, where.c_str(), "CreateEvent error");
        return false;
    }
    // The lambda's copy keeps the core alive while Run uses it. shared_from_this needs the core to
    // be owned by a shared_ptr already.
    std::shared_ptr<BaseThreadCore> self = shared_from_this();
    if (!m_thread.Start([self] { self->Run(); })) {
        log.Fatal(0, where.c_str(), "_beginthreadex error");
        return false;
    }
    if (log.GetLevel() >= kLogDebug) {
        ThreadTrace trace;
        trace.AddThread(m_thread.Id());
        trace.GetEntry(m_thread.Id()).SetName(log.GetName());
    }
    // A refused priority is only logged; the thread is usable without it.
    if (m_priority != 0 && !platform::SetThreadPriority(m_thread.Id(), RelativePriority(m_priority)))
        log.Warn(0, where.c_str(), "SetThreadPriority error", m_priority);
    // Set last, so a failure above leaves it false and the next attempt is not cut short by the
    // check at the top.
    m_created = true;
    return true;
}

void BaseThreadCore::SetSchedule(int kind, bool repeat, int period, int firstWait) {
    m_kind = kind;
    m_repeat = repeat;
    m_period = period;
    // With period 500, a firstWait of -1 becomes 500, while 0 stays 0 and asks for a call without
    // delay.
    m_firstWait = firstWait == -1 ? period : firstWait;
    m_running.store(true, std::memory_order_release);
}

// Does nothing before Init has made the event. A signal sent while the thread is busy stays set
// until its next wait on the event.
void BaseThreadCore::SignalResume() {
    if (m_resume) m_resume->Set();
}

void BaseThreadCore::SignalWake() {
    if (m_wake) m_wake->Set();
}

void BaseThreadCore::Run() {
    platform::Event* resume = nullptr;
    platform::Event* wake = nullptr;
    {
        BaseLock lock(m_mutex);
        // Init runs with this mutex held, so a new thread waits here until the starter lets go of
        // it.
        if (!lock.Lock(0) || !m_resume || !m_wake || !Begin()) return Finish();
        resume = m_resume.get();
        wake = m_wake.get();
    }
    BaseThreadSchedule schedule;
    bool running = false;
    int period = 0;
    int firstWait = 0;
    for (;;) {
        resume->Wait(-1);
        {
            BaseLock lock(m_mutex);
            const bool locked = lock.Lock(0);
            // The exit flag is atomic and is checked even when the lock timed out, so a held mutex
            // cannot hide an exit request.
            if (IsExitRequested()) return Finish();
            if (locked) {
                running = m_running.load(std::memory_order_acquire);
                period = m_period;
                firstWait = m_firstWait;
                OnResume();
            }
        }
        schedule.Begin(platform::TickCount(), firstWait);
        while (running) {
            {
                BaseLock lock(m_mutex);
                const bool locked = lock.Lock(0);
                if (IsExitRequested()) return Finish();
                // Read again before each wait so that a new period takes effect without going
                // idle; without the lock the last known value stays in use.
                if (locked) period = m_period;
            }
            wake->Wait(schedule.Wait());
            Call call;
            Step step = Step::Idle;
            {
                BaseLock lock(m_mutex);
                const bool locked = lock.Lock(0);
                if (IsExitRequested()) return Finish();
                if (locked) running = m_running.load(std::memory_order_acquire);
                // Suspend clears the flag and signals wake, so the thread arrives here early and
                // returns to the idle wait without a call.
                if (!running) break;
                step = AfterWait(locked, platform::TickCount(), schedule, call);
            }
            if (step == Step::Idle) break;
            if (step == Step::Wait) continue;
            const uint32_t start = platform::TickCount();
            RunCall(call);
            CallReturned();
            // Leaves out AfterCall, so this call does not advance the fixed-rate schedule.
            if (step == Step::CallThenWait) continue;
            if (step == Step::CallThenIdle) break;
            {
                BaseLock lock(m_mutex);
                const bool locked = lock.Lock(0);
                if (IsExitRequested()) return Finish();
                // Suspend may have come during the call; the loop condition then sends the thread
                // back to idle.
                if (locked) running = m_running.load(std::memory_order_acquire);
            }
            schedule.AfterCall(start, platform::TickCount(), period);
        }
    }
}

// Each return from Run passes through here; otherwise WaitForEnd would use up its full time.
void BaseThreadCore::Finish() { m_ended.Set(); }

void BaseThreadCore::RunCall(const Call& call) {
    // No lock on this path: an Exit that read the owner counted itself in m_asking before, so
    // the look at m_asking after the owner is cleared sees it (both sequentially consistent).
    m_callOwner.store(call.owner);
    // The owner must not be null: a hook that answers with one of the call steps has to fill in
    // the call first.
    call.owner->ThreadCall(call.kind);
    m_callOwner.store(nullptr);
    while (m_asking.load() > 0) platform::SleepMilliseconds(0);
}

bool BaseThreadCore::WaitForEnd() {
    // The thread cannot end while its own call is waiting for it.
    if (m_thread.IsCurrent()) return false;
    // Returns as soon as the thread has ended, at the latest after 101 x 100 ms = 10.1 s.
    for (int round = 0; round < kExitRounds; ++round)
        if (m_ended.Wait(kExitRoundMs)) return true;
    return false;
}

// Joins only a thread that has already ended, so it does not block for long, and not from the
// thread itself, which cannot join itself. A detached thread goes on with the core it shares.
void BaseThreadCore::Release(bool ended) {
    if (ended && !m_thread.IsCurrent())
        m_thread.Join();
    else
        m_thread.Detach();
}

bool BaseThreadCore::Exit(BaseLog& log) {
    {
        BaseLock lock(m_mutex);
        if (!lock.Lock(0, log, (std::string(m_who) + "::Exit()").c_str())) return false;
        if (!m_created) return true;
        m_exitRequested.store(true, std::memory_order_release);
        m_running.store(false, std::memory_order_release);
        // The thread may be in either wait, so both events are signalled. The lock is released
        // before WaitForEnd because the thread takes it on its way to the exit check.
        SignalResume();
        SignalWake();
    }
    // A call that waits on something of its own would not see the wake above.
    m_asking.fetch_add(1);
    if (BaseObject* owner = m_callOwner.load()) owner->EndThreadCall();
    m_asking.fetch_sub(1);
    const bool ended = WaitForEnd();
    if (!ended && !m_thread.IsCurrent()) log.Fatal(static_cast<int>(GetThreadId()), m_who, "Exit timeout");
    BaseLock lock(m_mutex);
    // Several Exits may see the end; the lock and the Joinable check let just one of them join.
    if (ended && lock.Lock(0) && m_thread.Joinable()) Release(true);
    return true;
}

void BaseThreadCore::Shutdown(BaseLog& log) {
    if (!m_created) return;
    if (GetThreadId() != 0) ThreadTrace().DeleteThread(GetThreadId());
    // The flags come before the signals, so a thread woken by them finds the request instead of
    // waiting again.
    m_exitRequested.store(true, std::memory_order_release);
    m_running.store(false, std::memory_order_release);
    SignalResume();
    SignalWake();
    const bool ended = WaitForEnd();
    if (!ended && !m_thread.IsCurrent())
        log.Fatal(static_cast<int>(GetThreadId()), m_who, "destructor timeout");
    Release(ended);
}

bool BaseThreadCore::Suspend(BaseLog& log, const char* operation) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(0, log, operation)) return false;
    m_running.store(false, std::memory_order_release);
    // Without this the thread would notice only when its current wait ran out.
    SignalWake();
    return true;
}

bool BaseThreadCore::SetPriority(BaseLog& log, const char* operation, int priority) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(0, log, operation)) return false;
    if (priority < -2 || priority > 3) return false;
    // Recorded before the thread exists, for Init to apply, and kept even when the system refuses
    // it below. A value such as 4 has been turned away by now.
    m_priority = priority;
    if (!m_created) return true;
    if (platform::SetThreadPriority(GetThreadId(), RelativePriority(priority))) return true;
    log.Warn(0, operation, "SetThreadPriority error", priority);
    return false;
}

int BaseThreadCore::GetPriority(BaseLog& log, const char* operation) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(0, log, operation)) return 0;
    // This is the recorded setting, not a query to the system.
    return m_priority;
}

// Init names the entry only when it creates the thread, so a logger name set later needs this call
// to reach the trace.
void BaseThreadCore::NameTraceEntry(BaseLog& log) {
    if (!m_created || log.GetLevel() < kLogDebug) return;
    ThreadTrace().GetEntry(GetThreadId()).SetName(log.GetName());
}
