#pragma once

#include <memory>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseThread.h"

// The dedicated worker thread (index 0 of BaseThreadFactory): one operating-system thread
// that calls one owner's ThreadCall once after a first wait, or repeatedly at a fixed rate,
// and at once when restarted. Exit and destruction wait up to about 10.1 s for the thread
// to end; a thread that did not end keeps the state it runs on alive, never the body.
class BaseThreadWin : public BaseThread {
public:
    explicit BaseThreadWin(int ignored);
    ~BaseThreadWin() override;

    using BaseThread::operator=;

    BaseThread* NewInstance(int argument) override;
    // Threads cannot be copied.
    BaseThread* CloneInstance() override { return nullptr; }

    // A call of ThreadCall in progress is never interrupted; the thread ends at its next
    // check. true also when the wait timed out ("Exit timeout" at FATAL).
    bool Exit() override;
    bool SetOwner(BaseObject* owner, const BaseString& name) override;
    // false: a dedicated thread has no clients.
    bool DeleteClient(BaseObject* owner) override;
    bool SetLog(int level, const BaseString& name) override;
    bool Start(int kind, bool repeat, int period, int firstWait) override;
    bool Suspend() override;
    bool AddClient(int kind, BaseObject* owner) override;
    bool Restart(bool runNow, int kind, int wait) override;
    bool SetPriority(int priority) override;
    int GetPriority() override;

private:
    class Core;

    BaseLog m_log;
    std::shared_ptr<Core> m_core;
};
