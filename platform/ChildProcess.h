#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Signals a parent may send to a child, by what they mean.
enum class ProcessSignal { Terminate, Interrupt, User1, User2, Hangup, Kill };

// A child process started with posix_spawn from an argument vector (never through a shell), with
// the default signal mask and dispositions, the parent's environment plus the given changes, and
// the parent's descriptors except those opened close-on-exec. The destructor kills (SIGKILL) and
// reaps a child that is still running. Used by one thread at a time.
class ChildProcess {
public:
    struct Options {
        // Variables to set (name, value) or, with a nullopt value, to remove.
        std::vector<std::pair<std::string, std::optional<std::string>>> environment;
        // Collect the child's standard output, readable with Output() once it has exited.
        bool captureOutput = false;
        // With captureOutput: its standard error too, into the same text.
        bool captureError = false;
        // Above 0: the child's descriptor limit (soft and hard), set right after it has started.
        int descriptorLimit = 0;
    };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (a path; not searched in PATH) with the arguments. False when it cannot be
    // started (no such program, not executable, no resources) or a child is already held.
    bool Start(const std::vector<std::string>& argv, const Options& options);
    bool Start(const std::vector<std::string>& argv) { return Start(argv, Options{}); }

    // The child's process id; 0 before Start and after it was reaped.
    int Pid() const { return m_pid; }

    // Sends the signal; false when there is no child or it is gone.
    bool Signal(ProcessSignal signal) const;

    // Waits up to `timeoutMs` (less than zero: for ever) for the child to end and reaps it: its
    // exit code (0..255), or 128 + the signal number when a signal ended it. nullopt on time-out
    // (the child runs on) or without a child. With captured output the pipe is read to its end
    // first, so a child whose descendants keep the pipe open is waited for with them.
    std::optional<int> Wait(int timeoutMs);

    // What the child wrote to its standard output until it ended (with captureOutput).
    const std::string& Output() const { return m_output; }

    // Start, then Wait without limit: the exit code, or nullopt when nothing could be started.
    static std::optional<int> Run(const std::vector<std::string>& argv);

private:
    bool ReadOutput(int timeoutMs);

    int m_pid = 0;
    int m_outputFd = -1;
    std::string m_output;
};

}  // namespace platform
