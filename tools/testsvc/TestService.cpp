#include "tools/testsvc/TestService.h"

#include <new>

#include "framework/base/TarqStartProgram.h"
#include "framework/base/UtilSystemInfo.h"
#include "framework/server/TarqServiceObjectManager.h"
#include "platform/Clock.h"

namespace {

bool Answer(const char* tuningValue) { return UtilSystemInfo(0, 0).GetConfValue(tuningValue, 1, 0, 1) == 1; }

}  // namespace

TestService::TestService() : m_log(0, 0, 1), m_thread(0, 0, 1) {
    TarqStartProgram(nullptr, "mw5pb");
    m_log.SetName("TestService");
    m_thread.SetOwner(this, "TestService.m_thread");
}

TestService::~TestService() { Stop(); }

bool TestService::ThreadCall(int kind) {
    m_log.Debug(0, "TestService::ThreadCall", "", kind);
    return true;
}

bool TestService::Start(int argument) {
    m_thread.Start(0, true, 100, 0);
    platform::SleepMilliseconds(UtilSystemInfo(0, 0).GetConfValue("TestService.startDelay", 0, 0, 10000));
    const bool started = Answer("TestService.startResult") && TarqServiceObjectManager().Start("tarq.testsvc", argument);
    m_log.Info(0, "TestService::Start", started ? "true" : "false", argument);
    return started;
}

bool TestService::Stop() {
    TarqServiceObjectManager().Stop();
    m_thread.Exit();
    m_log.Info(0, "TestService::Stop", "");
    return true;
}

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

TarqService* TestService::Create() { return new (std::nothrow) TestService; }
