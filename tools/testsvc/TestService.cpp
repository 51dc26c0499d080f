/*
 * Runs a service whose start, pause and continue results, and the delay before starting, come from
 * configuration values. Start launches the thread before the base application, and Stop takes them
 * down in the opposite order. The session, control, stream and manager objects are handed to the
 * base class as prototypes.
 */
#include "tools/testsvc/TestService.h"

#include <new>

#include "framework/base/UtilSystemInfo.h"
#include "framework/server/TarqServerSessionCommon.h"
#include "platform/Clock.h"
#include "tools/testsvc/TestServiceObjectControl.h"
#include "tools/testsvc/TestServiceObjectManager.h"
#include "tools/testsvc/TestServiceObjectStream.h"

namespace {

// Looks the value up on every call, so no result is kept here between calls.
bool Answer(const char* tuningValue) { return UtilSystemInfo(0, 0).GetConfValue(tuningValue, 1, 0, 1) == 1; }

}  // namespace

TestService::TestService()
    : TarqServiceApplication("tarq.testsvc", "TestService",
                             {Prototype<TarqServerSessionCommon>(0),
                              Prototype<TestServiceObjectControl>(TestServiceObjectManager::kControlIndex),
                              Prototype<TestServiceObjectStream>(TestServiceObjectManager::kStreamIndex),
                              Prototype<TestServiceObjectManager>(0)}),
      m_thread(0, 0, kHandleNewValue) {
    m_thread.SetOwner(this, "TestService.m_thread");
}

// Stops while m_thread still exists; a base destructor would run after it is gone. After an
// explicit Stop this repeats the calls.
TestService::~TestService() { Stop(); }

bool TestService::ThreadCall(int kind) {
    m_log.Debug(0, "TestService::ThreadCall", "", kind);
    return true;
}

bool TestService::Start(int argument) {
    m_thread.Start(0, true, 100, 0);
    platform::SleepMilliseconds(UtilSystemInfo(0, 0).GetConfValue("TestService.startDelay", 0, 0, 10000));
    // A configured refusal skips the base Start, but the thread is already started by then and is
    // ended by Stop.
    const bool started = Answer("TestService.startResult") && TarqServiceApplication::Start(argument);
    m_log.Info(0, "TestService::Start", started ? "true" : "false", argument);
    return started;
}

bool TestService::Stop() {
    TarqServiceApplication::Stop();
    m_thread.Exit();
    m_log.Info(0, "TestService::Stop", "");
    return true;
}

// Only reports the configured answer; the thread and the base application are not touched.
bool TestService::Pause() {
    const bool paused = Answer("TestService.pauseResult");
    m_log.Info(0, "TestService::Pause", paused ? "true" : "false");
    return paused;
}

bool TestService::Continue() {
    const bool continued = Answer("TestService.continueResult");
    m_log.Info(0, "TestService::Continue", continued ? "true" : "false");
    return continued;
}

// Gives null when memory runs out, so callers must check the result.
TarqService* TestService::Create() { return new (std::nothrow) TestService; }
