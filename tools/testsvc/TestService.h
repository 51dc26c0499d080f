#pragma once

#include "framework/base/BaseThread.h"
#include "framework/server/TarqServiceApplication.h"

// The application object of tarq.testsvc. It registers the common server session (index 0 of
// the server-session table), the service objects "control.test" and "stream.video.test" and
// TestServiceObjectManager, whose Start, after the answers below, loads the service's
// configuration, creates the objects and opens the listening port of "tarq.testsvc" (Start
// fails when the manager's does); Stop stops the manager. Start, Pause
// and Continue answer as the tuning values "TestService.startResult", "TestService.pauseResult"
// and "TestService.continueResult" say (1 true, 0 false, default 1), read at each call; Start
// takes "TestService.startDelay" ms (default 0, at most 10000) before it answers. Start
// also starts a worker thread ("TestService.m_thread", every 100 ms) that Stop ends, so that a
// test sees whether any thread of the object outlives it. Each operation logs its name and
// answer at INFO.
class TestService : public TarqServiceApplication {
public:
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
    BaseThread m_thread;
};
