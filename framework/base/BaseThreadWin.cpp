/*
 * Runs one owner's calls on a dedicated thread. The public methods store the owner, schedule or
 * restart request in the shared Core under its mutex, then signal the thread. The thread picks
 * them up in the Core's overrides, where AfterWait decides after a wait whether to call, and with
 * which kind. An owner must be set before Start, and after Exit both Start and Restart are
 * refused.
 */
#include "framework/base/BaseThreadWin.h"

#include <new>

#include "framework/base/BaseThreadCore.h"

class BaseThreadWin::Core : public BaseThreadCore {
public:
    Core() : BaseThreadCore("BaseThreadWin") {}

    // Guarded by the mutex.
    BaseObject* m_owner = nullptr;
    // A single slot, not a queue: a second Restart before the thread looks replaces the first, so
    // both give one call.
    bool m_restartPending = false;
    bool m_restartRunNow = false;
    int m_restartKind = -1;
    int m_restartWait = 0;

private:
    bool Begin() override {
        m_caller = m_owner;
        return m_caller != nullptr;
    }

    // Copies the kind and repeat flag so that AfterWait can still make the scheduled call when it
    // did not get the mutex.
    void OnResume() override {
        m_callKind = m_kind;
        m_callRepeat = m_repeat;
    }

    Step AfterWait(bool locked, uint32_t now, BaseThreadSchedule& schedule, Call& call) override {
        if (locked && m_restartPending) {
            m_restartPending = false;
            // Counts the new wait from now, also when a call is made at once: with period 3000,
            // Restart(true, 3, -1) calls kind 3 now and the regular kind about 3000 ms later.
            schedule.Begin(now, m_restartWait);
            if (m_restartRunNow) {
                call = {m_caller, m_restartKind == -1 ? m_callKind : m_restartKind};
                return Step::CallThenWait;
            }
            // Kept for one call: after Restart(false, 5, 0) on a thread started with kind 7, the
            // next call gets 5 and the one after it 7.
            if (m_restartKind != -1) m_onceKind = m_restartKind;
            return Step::Wait;
        }
        call = {m_caller, m_onceKind != -1 ? m_onceKind : m_callKind};
        m_onceKind = -1;
        return m_callRepeat ? Step::CallThenSchedule : Step::CallThenIdle;
    }

    // The thread's own copies: the owner taken at its start, called for its whole life,
    // and what it took at its last resume.
    BaseObject* m_caller = nullptr;
    int m_callKind = 0;
    bool m_callRepeat = false;
    // The kind of a restart without run-now, used by the next scheduled call only.
    int m_onceKind = -1;
};

BaseThreadWin::BaseThreadWin(int) : BaseThread(BaseBodyTag{}), m_log(5), m_core(std::make_shared<Core>()) {}

BaseThreadWin::~BaseThreadWin() { m_core->Shutdown(m_log); }

BaseThread* BaseThreadWin::NewInstance(int argument) {
    try {
        // nothrow covers only the body's own memory; the constructor's make_shared can still
        // throw, hence the catch.
        return new (std::nothrow) BaseThreadWin(argument);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool BaseThreadWin::Exit() { return m_core->Exit(m_log); }

bool BaseThreadWin::SetOwner(BaseObject* owner, const BaseString& name) {
    BaseLock lock(m_core->GetMutex());
    if (!lock.Lock(0, m_log, "BaseThreadWin::SetOwner()")) return false;
    m_core->m_owner = owner;
    if (name.GetLength() > 0) {
        m_log.SetName(name);
        m_core->NameTraceEntry(m_log);
    }
    return true;
}

bool BaseThreadWin::DeleteClient(BaseObject*) { return false; }

bool BaseThreadWin::SetLog(int level, const BaseString& name) {
    m_log.SetLevel(level);
    m_log.SetName(name);
    BaseLock lock(m_core->GetMutex());
    if (!lock.Lock(0, m_log, "BaseThreadWin::SetLog()")) return false;
    m_core->NameTraceEntry(m_log);
    return true;
}

bool BaseThreadWin::Start(int kind, bool repeat, int period, int firstWait) {
    {
        BaseLock lock(m_core->GetMutex());
        if (!lock.Lock(0, m_log, "BaseThreadWin::Start()")) return false;
        // Checked in this order so that no thread is made without an owner or after Exit.
        if (!m_core->m_owner || m_core->IsExitRequested() || !m_core->Init(m_log)) return false;
        m_core->SetSchedule(kind, repeat, period, firstWait);
    }
    m_core->SignalResume();
    return true;
}

bool BaseThreadWin::Suspend() { return m_core->Suspend(m_log, "BaseThreadWin::Suspend()"); }

bool BaseThreadWin::AddClient(int, BaseObject*) { return false; }

bool BaseThreadWin::Restart(bool runNow, int kind, int wait) {
    {
        BaseLock lock(m_core->GetMutex());
        if (!lock.Lock(0, m_log, "BaseThreadWin::Restart()")) return false;
        if (m_core->IsExitRequested()) return false;
        m_core->m_restartRunNow = runNow;
        m_core->m_restartKind = kind;
        // A wait of -1 means one full period; other negative values count as 0 in the schedule.
        m_core->m_restartWait = wait == -1 ? m_core->GetPeriod() : wait;
        m_core->m_restartPending = true;
    }
    m_core->SignalWake();
    return true;
}

bool BaseThreadWin::SetPriority(int priority) {
    return m_core->SetPriority(m_log, "BaseThreadWin::SetPriority()", priority);
}

int BaseThreadWin::GetPriority() { return m_core->GetPriority(m_log, "BaseThreadWin::GetPriority()"); }
