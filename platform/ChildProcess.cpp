/*
 * Runs a child program and collects its output and exit status. Start prepares the arguments,
 * environment, signal state and an optional pipe, then spawns; Wait first drains the pipe through
 * ReadOutput and then reaps the child. Two fields carry the state: m_pid is above 0 while a child
 * is held, and m_outputFd is at least 0 while its pipe is open. Time-outs are turned into one
 * deadline, which the reading and the reaping share.
 */
#include "platform/ChildProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/Clock.h"

extern char** environ;

namespace platform {
namespace {

// The parent's environment with `changes` applied, as "NAME=value" texts.
std::vector<std::string> ChildEnvironment(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) result.emplace_back(*entry);
    for (const auto& [name, value] : changes) {
        const std::string prefix = name + "=";
        // The "=" in the prefix keeps a change to PATH from removing PATHEXT. Erasing before
        // adding leaves one entry per changed name, and the last of several changes to a name
        // wins.
        std::erase_if(result, [&prefix](const std::string& entry) { return entry.starts_with(prefix); });
        if (value) result.push_back(prefix + *value);
    }
    return result;
}

// The null-terminated array that posix_spawn expects. The pointers borrow from `texts`, which must
// stay alive and unchanged while they are used.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

int SignalNumber(ProcessSignal signal) {
    switch (signal) {
        case ProcessSignal::Terminate:
            return SIGTERM;
        case ProcessSignal::Interrupt:
            return SIGINT;
        case ProcessSignal::User1:
            return SIGUSR1;
        case ProcessSignal::User2:
            return SIGUSR2;
        case ProcessSignal::Hangup:
            return SIGHUP;
        case ProcessSignal::Kill:
            return SIGKILL;
    }
    return SIGKILL;
}

// Milliseconds left until `deadline` (a TickCount), never below 0; -1 without a deadline.
int Remaining(bool limited, uint32_t deadline) {
    if (!limited) return -1;
    // The signed difference stays right when the tick count wraps: with the deadline at 5 and the
    // clock at 0xFFFFFFF6, 15 ms are left. It holds for spans below 2^31 ms, which any int
    // time-out is.
    const int32_t left = static_cast<int32_t>(deadline - TickCount());
    return left > 0 ? left : 0;
}

}  // namespace

ChildProcess::~ChildProcess() {
    if (m_pid > 0) {
        // The kill must come first, or the unlimited Wait would last as long as the child chose to
        // run.
        Signal(ProcessSignal::Kill);
        Wait(-1);
    }
    if (m_outputFd >= 0) close(m_outputFd);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const Options& options) {
    if (m_pid > 0 || argv.empty()) return false;
    // Copied because posix_spawn takes pointers to non-const characters. Both vectors must outlive
    // the spawn call, as the pointer arrays refer to their texts.
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = ChildEnvironment(options.environment);
    std::vector<char*> argumentPointers = Pointers(arguments);
    std::vector<char*> environmentPointers = Pointers(environment);

    int output[2] = {-1, -1};
    // Both ends are close-on-exec, so the child keeps neither under its original number; the
    // copies that dup2 makes on standard output and error do not inherit that flag.
    if (options.captureOutput && pipe2(output, O_CLOEXEC) != 0) return false;

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigfillset(&defaults);
    // The dispositions of SIGKILL and SIGSTOP cannot be changed, so they are left out of the set
    // to reset.
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (options.captureOutput) posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    if (options.captureOutput && options.captureError) {
        posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    }

    pid_t pid = 0;
    const int error = posix_spawn(&pid, arguments[0].c_str(), &actions, &attributes, argumentPointers.data(),
                                  environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent must give up its own writing end, or reading would never come to the end of the
    // output.
    if (options.captureOutput) close(output[1]);
    if (error != 0) {
        if (options.captureOutput) close(output[0]);
        return false;
    }
    if (options.descriptorLimit > 0) {
        const rlimit limit{static_cast<rlim_t>(options.descriptorLimit), static_cast<rlim_t>(options.descriptorLimit)};
        prlimit(pid, RLIMIT_NOFILE, &limit, nullptr);
    }
    m_pid = pid;
    // No open pipe is overwritten here: m_pid returns to 0 only in Wait, after ReadOutput has
    // closed the previous one.
    m_outputFd = options.captureOutput ? output[0] : -1;
    m_output.clear();
    return true;
}

bool ChildProcess::Signal(ProcessSignal signal) const {
    // The test of m_pid matters: kill with process id 0 would signal the caller's whole process
    // group.
    return m_pid > 0 && kill(m_pid, SignalNumber(signal)) == 0;
}

// Appends to m_output until the pipe ends; false only on time-out, and true at once when no pipe
// is open. What was read before a time-out is kept, so a later call carries on from there.
bool ChildProcess::ReadOutput(int timeoutMs) {
    const bool limited = timeoutMs >= 0;
    const uint32_t deadline = TickCount() + static_cast<uint32_t>(limited ? timeoutMs : 0);
    char buffer[4096];
    while (m_outputFd >= 0) {
        pollfd fd{m_outputFd, POLLIN, 0};
        const int ready = poll(&fd, 1, Remaining(limited, deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return false;
        // When the writers have closed the pipe, poll reports it ready and read returns 0, which
        // leads to the close below. A failed poll takes the same way out through -1.
        const ssize_t count = ready > 0 ? read(m_outputFd, buffer, sizeof buffer) : -1;
        if (count < 0 && errno == EINTR) continue;
        if (count > 0) {
            m_output.append(buffer, static_cast<size_t>(count));
            continue;
        }
        close(m_outputFd);  // end of output, or a pipe that cannot be read any more
        m_outputFd = -1;
    }
    return true;
}

std::optional<int> ChildProcess::Wait(int timeoutMs) {
    if (m_pid <= 0) return std::nullopt;
    const bool limited = timeoutMs >= 0;
    const uint32_t deadline = TickCount() + static_cast<uint32_t>(limited ? timeoutMs : 0);
    // Output is read before the child is reaped, because a child that fills the pipe would block
    // in its write and never end.
    if (!ReadOutput(Remaining(limited, deadline))) return std::nullopt;
    for (;;) {
        int status = 0;
        // waitpid has no time-out of its own, so a limited wait asks without blocking and sleeps 5
        // ms between tries.
        const pid_t done = waitpid(m_pid, &status, limited ? WNOHANG : 0);
        if (done == m_pid) {
            m_pid = 0;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            // Without WUNTRACED, waitpid reports only children that have ended, so one that did
            // not exit was ended by a signal: SIGTERM, number 15, gives 143.
            return 128 + WTERMSIG(status);
        }
        if (done < 0 && errno != EINTR) {
            m_pid = 0;  // not our child any more: nothing left to wait for
            return std::nullopt;
        }
        if (done == 0) {
            // The time is checked after waitpid, so a time-out of 0 still reaps a child that has
            // already ended.
            if (Remaining(limited, deadline) == 0) return std::nullopt;
            SleepMilliseconds(5);
        }
    }
}

std::optional<int> ChildProcess::Run(const std::vector<std::string>& argv) {
    ChildProcess child;
    if (!child.Start(argv)) return std::nullopt;
    return child.Wait(-1);
}

}  // namespace platform
