#include "framework/base/BaseThreadShareWin.h"

#include <atomic>
#include <map>
#include <new>

#include "framework/base/BaseThreadCore.h"
#include "platform/Clock.h"

class BaseThreadShareWin::Core : public BaseThreadCore {
public:
    Core() : BaseThreadCore("BaseThreadShareWin") {}

    // Guarded by the mutex: the pending calls, ordered by the owner's address.
    std::map<BaseObject*, int> m_clients;
    bool m_hasNext = false;
    BaseObject* m_next = nullptr;

    // The owner whose call runs now, null between calls.
    std::atomic<BaseObject*> m_calling{nullptr};

private:
    bool Begin() override { return true; }
    void OnResume() override {}

    // The next pending owner is called right after the one before it returns: a 1 ms pause
    // between calls would bound every owner of the thread together to a thousand calls a
    // second, and a busy connection's parse or send run to what arrives within a millisecond.
    Step AfterWait(bool locked, uint32_t now, BaseThreadSchedule& schedule, Call& call) override {
        if (!locked) return Step::Wait;  // no client this round
        if (m_clients.empty()) return Step::Idle;
        auto client = m_hasNext ? m_clients.find(m_next) : m_clients.end();
        if (client == m_clients.end()) client = m_clients.begin();
        call = {client->first, client->second};
        auto following = std::next(client);
        m_hasNext = following != m_clients.end();
        m_next = m_hasNext ? following->first : nullptr;
        m_clients.erase(client);
        m_calling.store(call.owner, std::memory_order_release);
        schedule.Begin(now, 0);
        return Step::CallThenWait;
    }

    void CallReturned() override { m_calling.store(nullptr, std::memory_order_release); }
};

BaseThreadShareWin::BaseThreadShareWin(int)
    : BaseThread(BaseBodyTag{}), m_log(5), m_core(std::make_shared<Core>()) {}

BaseThreadShareWin::~BaseThreadShareWin() { m_core->Shutdown(m_log); }

BaseThread* BaseThreadShareWin::NewInstance(int argument) {
    try {
        return new (std::nothrow) BaseThreadShareWin(argument);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool BaseThreadShareWin::Exit() { return m_core->Exit(m_log); }

bool BaseThreadShareWin::SetOwner(BaseObject*, const BaseString& name) {
    BaseLock lock(m_core->GetMutex());
    if (!lock.Lock(0, m_log, "BaseThreadShareWin::SetOwner()")) return false;
    if (name.GetLength() > 0) m_log.SetName(name);
    return true;
}

bool BaseThreadShareWin::DeleteClient(BaseObject* owner) {
    {
        BaseLock lock(m_core->GetMutex());
        if (!lock.Lock(0, m_log, "BaseThreadShareWin::DeleteClient()")) return false;
        m_core->m_clients.erase(owner);
    }
    // The caller may free the owner next: wait until a call of it that runs now returns.
    if (!owner || m_core->IsOwnThread()) return true;
    constexpr int kRoundMs = 10;
    constexpr int kRounds = BaseThreadCore::kExitRounds * BaseThreadCore::kExitRoundMs / kRoundMs;
    for (int round = 0; round < kRounds && m_core->m_calling.load(std::memory_order_acquire) == owner;
         ++round)
        platform::SleepMilliseconds(kRoundMs);
    return true;
}

bool BaseThreadShareWin::SetLog(int level, const BaseString& name) {
    m_log.SetLevel(level);
    m_log.SetName(name);
    BaseLock lock(m_core->GetMutex());
    if (!lock.Lock(0, m_log, "BaseThreadShareWin::SetLog()")) return false;
    m_core->NameTraceEntry(m_log);
    return true;
}

bool BaseThreadShareWin::Start(int kind, bool repeat, int period, int firstWait) {
    {
        BaseLock lock(m_core->GetMutex());
        if (!lock.Lock(0, m_log, "BaseThreadShareWin::Start()")) return false;
        if (m_core->IsExitRequested() || !m_core->Init(m_log)) return false;
        m_core->SetSchedule(kind, repeat, period, firstWait);
    }
    m_core->SignalResume();
    return true;
}

bool BaseThreadShareWin::Suspend() { return m_core->Suspend(m_log, "BaseThreadShareWin::Suspend()"); }

bool BaseThreadShareWin::AddClient(int kind, BaseObject* owner) {
    {
        BaseLock lock(m_core->GetMutex());
        if (!lock.Lock(0, m_log, "BaseThreadShareWin::AddClient()")) return false;
        if (!owner || m_core->IsExitRequested() || !m_core->Init(m_log)) return false;
        try {
            m_core->m_clients[owner] = kind;
        } catch (const std::bad_alloc&) {
            return false;
        }
        m_core->SetSchedule(kind, false, 0, 0);
    }
    m_core->SignalResume();
    return true;
}

bool BaseThreadShareWin::Restart(bool, int, int) {
    {
        BaseLock lock(m_core->GetMutex());
        if (!lock.Lock(0, m_log, "BaseThreadShareWin::Restart()")) return false;
    }
    m_core->SignalWake();
    return true;
}

bool BaseThreadShareWin::SetPriority(int priority) {
    return m_core->SetPriority(m_log, "BaseThreadShareWin::SetPriority()", priority);
}

int BaseThreadShareWin::GetPriority() {
    return m_core->GetPriority(m_log, "BaseThreadShareWin::GetPriority()");
}
