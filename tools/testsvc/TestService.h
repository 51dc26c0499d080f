#pragma once

#include "framework/base/BaseLog.h"
#include "framework/base/BaseThread.h"
#include "framework/base/TarqService.h"

// The application object of tarq.testsvc, a service that does nothing but answer: Start, Pause
// and Continue answer as the tuning values "TestService.startResult", "TestService.pauseResult"
// and "TestService.continueResult" say (1 true, 0 false, default 1), read at each call; Start
// takes "TestService.startDelay" ms (default 0, at most 10000) before it answers. Start
// also starts a worker thread ("TestService.m_thread", every 100 ms) that Stop ends, so that a
// test sees whether any thread of the object outlives it. Each operation logs its name and
// answer at INFO.
class TestService : public TarqService {
public:
    // Starts the program (TarqStartProgram) with the product code "mw5pb".
    TestService();
    // Stops once more.
    ~TestService() override;
    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;

    bool ThreadCall(int kind) override;
    bool Start(int argument) override;
    bool Stop() override;
    bool Pause() override;
    bool Continue() override;

    // For TarqServiceEntry.
    static TarqService* Create();

private:
    BaseLog m_log;
    BaseThread m_thread;
};
