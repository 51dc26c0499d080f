/*
 * Runs a service's main function on a second thread while the calling thread turns signals into
 * control calls, and reports the service's state to the service manager. One process-wide record
 * under a mutex ties the three public functions together. Registering a handler, reporting stopped
 * and returning from the main function each change that record and then write to an eventfd, so
 * the poll loop wakes and looks again. The loop ends when the last report was stopped and the main
 * function has returned.
 */
#include "platform/ServiceDispatcher.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/ServiceControl.h"
#include "platform/ServiceNotify.h"
#include "platform/ServiceStatusFile.h"
#include "platform/UniqueFd.h"

namespace platform {
namespace {

// The one dispatcher of the process. Every member is guarded by `mutex`.
struct Dispatcher {
    std::mutex mutex;
    bool running = false;
    std::string serviceName;
    // Borrowed: the descriptor belongs to a local of StartServiceCtrlDispatcher, and this is -1
    // whenever no dispatcher runs.
    int wakeFd = -1;  // the running dispatcher's eventfd
    ServiceStatusHandle handle = 0;
    ServiceStatusHandle lastHandle = 0;  // handles are never reused
    std::function<void(uint32_t)> handler;
    bool readySent = false;
    // Follows the latest report, so a later report of another state clears it again.
    bool stopReported = false;
    bool mainReturned = false;
};

Dispatcher& TheDispatcher() {
    static Dispatcher dispatcher;
    return dispatcher;
}

void Wake(int fd) {
    const uint64_t one = 1;
    // A full counter already wakes the loop; nothing else can fail on a valid eventfd.
    [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

sigset_t ControlSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGHUP}) sigaddset(&signals, signal);
    return signals;
}

// The default case is SIGHUP, the one remaining signal in ControlSignals. A signal added there
// needs a case here, or it arrives as interrogate.
uint32_t ControlOfSignal(uint32_t signal) {
    switch (signal) {
        case SIGTERM:
        case SIGINT:
            return kServiceControlStop;
        case SIGUSR1:
            return kServiceControlPause;
        case SIGUSR2:
            return kServiceControlContinue;
        default:
            return kServiceControlInterrogate;
    }
}

// Reads one pending control signal; 0 when none is pending.
uint32_t ReadControl(int signalFd) {
    signalfd_siginfo info{};
    for (;;) {
        const ssize_t count = read(signalFd, &info, sizeof info);
        // The descriptor is non-blocking, so with nothing pending the read fails with EAGAIN and
        // falls through to 0.
        if (count == static_cast<ssize_t>(sizeof info)) return ControlOfSignal(info.ssi_signo);
        if (count < 0 && errno == EINTR) continue;
        return 0;
    }
}

void Drain(int eventFd) {
    uint64_t count = 0;
    // One read resets the counter to zero, so several wakes that pile up cost a single pass of the
    // loop.
    while (read(eventFd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

}  // namespace

bool StartServiceCtrlDispatcher(std::string_view serviceName, std::function<void()> serviceMain) {
    if (!ServiceManagerPresent() || !IsValidServiceName(serviceName)) return false;
    Dispatcher& dispatcher = TheDispatcher();

    const sigset_t signals = ControlSignals();
    // Has to come before the service thread is created, since a thread inherits the mask of its
    // creator. A signal left unblocked in some thread could be delivered there instead of through
    // the signalfd.
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return false;
    UniqueFd signalFd(signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
    UniqueFd wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!signalFd.Valid() || !wakeFd.Valid()) return false;
    {
        std::lock_guard<std::mutex> guard(dispatcher.mutex);
        if (dispatcher.running) return false;
        dispatcher.running = true;
        dispatcher.serviceName = serviceName;
        dispatcher.wakeFd = wakeFd.Get();
        // lastHandle is deliberately not reset with the rest. If one run hands out 1, the next
        // hands out 2, and a late report with handle 1 is refused.
        dispatcher.handle = 0;
        dispatcher.handler = nullptr;
        dispatcher.readySent = false;
        dispatcher.stopReported = false;
        dispatcher.mainReturned = false;
    }

    std::thread mainThread;
    try {
        mainThread = std::thread([&dispatcher, serviceMain = std::move(serviceMain)] {
            // Runs without the mutex, because the service main function calls
            // RegisterServiceCtrlHandler and SetServiceStatus, which lock it.
            serviceMain();
            std::lock_guard<std::mutex> guard(dispatcher.mutex);
            dispatcher.mainReturned = true;
            Wake(dispatcher.wakeFd);
        });
    } catch (const std::system_error&) {
        // No thread was started, so the claim made above is undone and a later call can run a
        // dispatcher.
        std::lock_guard<std::mutex> guard(dispatcher.mutex);
        dispatcher.running = false;
        dispatcher.wakeFd = -1;
        return false;
    }

    for (;;) {
        std::function<void(uint32_t)> handler;
        {
            std::lock_guard<std::mutex> guard(dispatcher.mutex);
            // The two conditions may come true in either order; whichever is second wakes the loop
            // for this check.
            if (dispatcher.stopReported && dispatcher.mainReturned) break;
            // Copied so that it can be called after the lock is released. A handler usually calls
            // SetServiceStatus, which would deadlock on this non-recursive mutex.
            handler = dispatcher.handler;
        }
        // Signals stay pending in the kernel until a handler can take them.
        pollfd fds[2] = {{wakeFd.Get(), POLLIN, 0}, {signalFd.Get(), POLLIN, 0}};
        // Without a handler the signalfd is left out of the set. A pending signal would otherwise
        // make poll return at once, over and over. Registration wakes the loop, which then polls
        // both.
        const int ready = poll(fds, handler ? 2 : 1, -1);
        if (ready < 0) continue;  // EINTR: nothing else can fail with valid descriptors
        // The flags are read again after this drain, and they are set before each wake, so no
        // change is missed.
        if (fds[0].revents & POLLIN) Drain(wakeFd.Get());
        if (handler && (fds[1].revents & POLLIN)) {
            // Takes one signal per pass, so the end condition is checked between two controls.
            const uint32_t control = ReadControl(signalFd.Get());
            if (control != 0) handler(control);
        }
    }
    mainThread.join();

    // Declared after the descriptors, so wakeFd is back to -1 before they are closed and no other
    // thread writes to a closed one.
    std::lock_guard<std::mutex> guard(dispatcher.mutex);
    dispatcher.running = false;
    dispatcher.wakeFd = -1;
    dispatcher.handle = 0;
    dispatcher.handler = nullptr;
    return true;
}

ServiceStatusHandle RegisterServiceCtrlHandler(std::string_view serviceName,
                                               std::function<void(uint32_t control)> handler) {
    Dispatcher& dispatcher = TheDispatcher();
    std::lock_guard<std::mutex> guard(dispatcher.mutex);
    if (!dispatcher.running || dispatcher.handle != 0 || serviceName != dispatcher.serviceName || !handler) return 0;
    dispatcher.handler = std::move(handler);
    dispatcher.handle = ++dispatcher.lastHandle;
    // The loop may be sleeping on the eventfd alone; this makes it pick up the handler and any
    // signal already waiting.
    Wake(dispatcher.wakeFd);
    return dispatcher.handle;
}

bool SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status) {
    Dispatcher& dispatcher = TheDispatcher();
    // Held through both the file write and the datagram, so reports from different threads cannot
    // interleave or swap order.
    std::lock_guard<std::mutex> guard(dispatcher.mutex);
    if (!dispatcher.running || handle == 0 || handle != dispatcher.handle) return false;

    std::string message;
    // Start pending, running, paused, running sends READY=1 with the first running report only.
    if (status.currentState == kServiceRunning && !dispatcher.readySent) {
        message += "READY=1\n";
        dispatcher.readySent = true;
    }
    if (status.currentState == kServiceStopped) message += "STOPPING=1\n";
    message += "STATUS=";
    message += ServiceStateWord(status.currentState);
    message += "\n";
    message += ServiceStatusFields(status);

    // The file first: whoever got the datagram finds a record at least as new.
    const bool written =
        WriteServiceStatusFile(dispatcher.serviceName, {status, static_cast<int>(getpid())});
    // Sent even when the file write failed; the result is combined only at the end.
    const bool notified = NotifyServiceManager(message);
    dispatcher.stopReported = status.currentState == kServiceStopped;
    if (dispatcher.stopReported) Wake(dispatcher.wakeFd);
    return notified && written;
}

}  // namespace platform
