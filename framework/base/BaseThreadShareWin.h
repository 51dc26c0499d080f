#pragma once

#include <memory>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseThread.h"

// The shared worker thread (index 1 of BaseThreadFactory): one operating-system thread that
// makes one ThreadCall(kind) for each owner handed to it with AddClient, serving the
// pending owners in turn in ascending order of their addresses, each right after the one
// before it. An owner is called once however often it was added while pending. After Exit it
// takes no new owners.
class BaseThreadShareWin : public BaseThread {
public:
    explicit BaseThreadShareWin(int ignored);
    ~BaseThreadShareWin() override;

    using BaseThread::operator=;

    BaseThread* NewInstance(int argument) override;
    // Threads cannot be copied.
    BaseThread* CloneInstance() override { return nullptr; }

    bool Exit() override;
    // Only names the logger; the owners come with AddClient.
    bool SetOwner(BaseObject* owner, const BaseString& name) override;
    bool DeleteClient(BaseObject* owner) override;
    bool SetLog(int level, const BaseString& name) override;
    // Makes the thread if needed and lets it serve the pending owners. false after Exit.
    bool Start(int kind, bool repeat, int period, int firstWait) override;
    bool Suspend() override;
    bool AddClient(int kind, BaseObject* owner) override;
    // Only ends the thread's current wait.
    bool Restart(bool runNow, int kind, int wait) override;
    bool SetPriority(int priority) override;
    int GetPriority() override;

private:
    class Core;

    BaseLog m_log;
    std::shared_ptr<Core> m_core;
};
