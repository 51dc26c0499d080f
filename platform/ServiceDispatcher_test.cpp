#include "platform/ServiceDispatcher.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "platform/testing/ScopedMachineRoot.h"
#include "platform/testing/ScopedNotifySocket.h"
#include "platform/ServiceStatusFile.h"

namespace platform {
namespace {

// The control signals go to this whole process; they must be blocked in every thread before any
// thread exists, as the dispatcher does for the threads made after it starts.
const bool kSignalsBlocked = [] {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGHUP}) sigaddset(&signals, signal);
    return pthread_sigmask(SIG_BLOCK, &signals, nullptr) == 0;
}();

ServiceStatus Record(uint32_t state, int32_t exitCode = 0) {
    ServiceStatus status;
    status.serviceType = 0x30;
    status.currentState = state;
    status.controlsAccepted = 3;
    status.win32ExitCode = exitCode;
    return status;
}

std::string Datagram(const char* flags, const ServiceStatus& status) {
    return std::string(flags) + "STATUS=" + std::string(ServiceStateWord(status.currentState)) + "\n" +
           ServiceStatusFields(status);
}

class ServiceDispatcherTest : public ::testing::Test {
protected:
    ServiceDispatcherTest() { setenv("NOTIFY_SOCKET", m_listener.Address().c_str(), 1); }
    ~ServiceDispatcherTest() override { unsetenv("NOTIFY_SOCKET"); }

    ScopedMachineRoot m_root;
    ScopedNotifySocket m_listener;
};

TEST_F(ServiceDispatcherTest, WithoutServiceManagerItFailsAtOnceRunningNothing) {
    ASSERT_TRUE(kSignalsBlocked);
    unsetenv("NOTIFY_SOCKET");
    bool ran = false;
    EXPECT_FALSE(StartServiceCtrlDispatcher("tarq.test", [&ran] { ran = true; }));
    EXPECT_FALSE(ran);
    setenv("NOTIFY_SOCKET", m_listener.Address().c_str(), 1);
    EXPECT_FALSE(StartServiceCtrlDispatcher("../tarq", [&ran] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(RegisterServiceCtrlHandler("tarq.test", [](uint32_t) {}), 0u);
    EXPECT_FALSE(SetServiceStatus(1, Record(kServiceRunning)));
}

// The whole life of a service: controls arrive as signals on the dispatcher's thread, each report
// is one datagram and one status file, and the dispatcher returns after the stopped report.
TEST_F(ServiceDispatcherTest, ControlsReachTheHandlerOnTheDispatcherThreadAndReportsGoOut) {
    std::atomic<ServiceStatusHandle> handle{0};
    std::vector<uint32_t> controls;
    std::atomic<bool> handlerOnDispatcherThread{true};
    const std::thread::id dispatcherThread = std::this_thread::get_id();
    Event mainReturned(true, false);
    ServiceStatus record = Record(kServiceStartPending);
    // The record is written by the service thread and by the handler; the signals that order
    // them are an edge the thread sanitizer cannot see, so it is guarded.
    std::mutex recordMutex;

    std::thread driver([&] {
        EXPECT_EQ(m_listener.Receive(5000), Datagram("READY=1\n", Record(kServiceRunning)));
        const std::optional<ServiceStatusRecord> file = ReadServiceStatusFile("tarq.test");
        EXPECT_TRUE(file.has_value());
        if (file) {
            EXPECT_EQ(file->status, Record(kServiceRunning));
            EXPECT_EQ(file->processId, getpid());
        }
        EXPECT_TRUE(mainReturned.Wait(5000));

        kill(getpid(), SIGUSR1);
        EXPECT_EQ(m_listener.Receive(5000), Datagram("", Record(kServicePaused)));
        kill(getpid(), SIGUSR2);
        EXPECT_EQ(m_listener.Receive(5000), Datagram("", Record(kServiceRunning)));  // READY=1 only once
        kill(getpid(), SIGHUP);
        EXPECT_EQ(m_listener.Receive(5000), Datagram("", Record(kServiceRunning)));
        kill(getpid(), SIGTERM);
        EXPECT_EQ(m_listener.Receive(5000), Datagram("STOPPING=1\n", Record(kServiceStopped)));
    });

    const bool ran = StartServiceCtrlDispatcher("tarq.test", [&] {
        handle = RegisterServiceCtrlHandler("tarq.test", [&](uint32_t control) {
            if (std::this_thread::get_id() != dispatcherThread) handlerOnDispatcherThread = false;
            controls.push_back(control);
            std::lock_guard<std::mutex> guard(recordMutex);
            if (control == kServiceControlPause) record.currentState = kServicePaused;
            if (control == kServiceControlContinue) record.currentState = kServiceRunning;
            if (control == kServiceControlStop) record.currentState = kServiceStopped;
            SetServiceStatus(handle, record);
        });
        EXPECT_NE(handle.load(), 0u);
        EXPECT_EQ(RegisterServiceCtrlHandler("tarq.test", [](uint32_t) {}), 0u);  // only one handler
        {
            std::lock_guard<std::mutex> guard(recordMutex);
            record.currentState = kServiceRunning;
            EXPECT_TRUE(SetServiceStatus(handle, record));
        }
        mainReturned.Set();
    });
    driver.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(controls, (std::vector<uint32_t>{kServiceControlPause, kServiceControlContinue,
                                               kServiceControlInterrogate, kServiceControlStop}));
    EXPECT_TRUE(handlerOnDispatcherThread);
    EXPECT_FALSE(SetServiceStatus(handle, record));  // the handle ended with the dispatcher
    EXPECT_EQ(ReadServiceStatusFile("tarq.test")->status, Record(kServiceStopped));
    EXPECT_FALSE(m_listener.Receive(100).has_value());
}

// A failed start: the service main function reports stopped itself, from its own thread, and
// the dispatcher returns once that function has returned, without any control.
TEST_F(ServiceDispatcherTest, StoppedReportFromTheServiceThreadEndsTheDispatcherAfterMainReturns) {
    std::atomic<bool> mainDone{false};
    const bool ran = StartServiceCtrlDispatcher("tarq.test", [&] {
        const ServiceStatusHandle handle = RegisterServiceCtrlHandler("tarq.test", [](uint32_t) {});
        SetServiceStatus(handle, Record(kServiceStopped, -1));
        usleep(100000);  // the dispatcher must still wait for this function to return
        mainDone = true;
    });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(mainDone);
    EXPECT_EQ(m_listener.Receive(1000), Datagram("STOPPING=1\n", Record(kServiceStopped, -1)));
}

// A control sent before the handler exists waits for it instead of being lost.
TEST_F(ServiceDispatcherTest, ControlBeforeRegistrationWaitsForTheHandler) {
    std::vector<uint32_t> controls;
    std::mutex guard;  // the handler may run before the handle is stored
    ServiceStatusHandle handle = 0;
    const bool ran = StartServiceCtrlDispatcher("tarq.test", [&] {
        kill(getpid(), SIGTERM);
        usleep(100000);
        std::lock_guard<std::mutex> lock(guard);
        handle = RegisterServiceCtrlHandler("tarq.test", [&](uint32_t control) {
            std::lock_guard<std::mutex> lock(guard);
            controls.push_back(control);
            SetServiceStatus(handle, Record(kServiceStopped));
        });
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(controls, std::vector<uint32_t>{kServiceControlStop});
}

}  // namespace
}  // namespace platform
