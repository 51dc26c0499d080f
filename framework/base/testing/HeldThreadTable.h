#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "framework/base/BaseFactory.h"
#include "framework/base/BaseThread.h"

// A worker thread that never runs: it keeps what its owner asked of it (the kind and period of
// the last Start, whether it is suspended, the restarts asked to run at once) and calls nothing,
// so that a test makes each of the owner's ThreadCall steps itself, at the tick it means.
// Any thread; one lock for every held thread of the process.
class HeldThread : public BaseThread {
public:
    // What the owner named `name` last asked of its thread of this kind; `period` 0 and
    // `running` false when it has none.
    struct State {
        bool running = false;
        int period = 0;
        int restartsNow = 0;
    };

    explicit HeldThread(int) : BaseThread(BaseBodyTag{}) {
        std::lock_guard<std::mutex> guard(Mutex());
        All().push_back(this);
    }
    ~HeldThread() override {
        std::lock_guard<std::mutex> guard(Mutex());
        All().erase(std::remove(All().begin(), All().end(), this), All().end());
    }

    using BaseThread::operator=;

    BaseThread* NewInstance(int argument) override { return new HeldThread(argument); }
    BaseThread* CloneInstance() override { return nullptr; }

    bool SetOwner(BaseObject*, const BaseString& name) override {
        std::lock_guard<std::mutex> guard(Mutex());
        m_name = name.ToStdString();
        return true;
    }
    bool Start(int kind, bool, int period, int) override {
        std::lock_guard<std::mutex> guard(Mutex());
        if (m_ended) return false;
        m_kind = kind;
        m_state.running = true;
        m_state.period = period;
        return true;
    }
    bool Suspend() override {
        std::lock_guard<std::mutex> guard(Mutex());
        m_state.running = false;
        return true;
    }
    bool Restart(bool runNow, int, int) override {
        std::lock_guard<std::mutex> guard(Mutex());
        if (runNow) ++m_state.restartsNow;
        return !m_ended;
    }
    bool Exit() override {
        std::lock_guard<std::mutex> guard(Mutex());
        m_ended = true;
        m_state.running = false;
        return true;
    }
    bool DeleteClient(BaseObject*) override { return false; }
    bool AddClient(int, BaseObject*) override { return false; }
    bool SetLog(int, const BaseString&) override { return true; }
    bool SetPriority(int priority) override { return priority >= -2 && priority <= 3; }
    int GetPriority() override { return 0; }

    // The thread of `kind` of the owner named `name` (the last one started with that kind).
    static State Of(const std::string& name, int kind) {
        std::lock_guard<std::mutex> guard(Mutex());
        for (auto it = All().rbegin(); it != All().rend(); ++it)
            if ((*it)->m_name == name && (*it)->m_kind == kind) return (*it)->m_state;
        return {};
    }

private:
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<HeldThread*>& All() {
        static std::vector<HeldThread*> all;
        return all;
    }

    std::string m_name;
    int m_kind = -1;
    bool m_ended = false;
    State m_state;
};

// HeldThread in place of the dedicated thread (index 0) of the worker-thread table in force (the
// server-session kit's, BaseThreadTestTable), from its making until its end, when the table's
// own prototype is back. Threads made before and while it is in force may go at any time.
class HeldThreadTable {
public:
    HeldThreadTable() : m_table(BaseThreadFactory::Instance()) {
        if (m_table == nullptr) return;
        if (BaseThread* previous = m_table->GetPrototype(0)) m_previous = previous->NewInstance(0);
        m_table->Unregister(0);
        m_table->Register(new HeldThread(0), false, 0, 0, 0);
    }
    ~HeldThreadTable() {
        if (m_table == nullptr) return;
        m_table->Unregister(0);
        if (m_previous != nullptr && !m_table->Register(m_previous, false, 0, 0, 0)) delete m_previous;
    }
    HeldThreadTable(const HeldThreadTable&) = delete;
    HeldThreadTable& operator=(const HeldThreadTable&) = delete;

private:
    BaseThreadFactory* m_table;
    BaseThread* m_previous = nullptr;
};
