/*
 * Runs real programs through ChildProcess and checks what reaches the child and what comes back.
 * The shell, echo, grep and sleep serve as children, and /proc shows the child's signal state.
 * Some tests change the test process's own environment or signal handling to see whether the child
 * inherits it. The 5000 ms waits are upper bounds that a passing run does not use up.
 */
#include "platform/ChildProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace platform {
namespace {

const std::string kShell = "/bin/sh";

TEST(ChildProcessTest, ReportsExitCodeAndCapturesOutputAndError) {
    ChildProcess child;
    ChildProcess::Options options;
    options.captureOutput = true;
    options.captureError = true;
    // Both streams share one pipe and the shell writes them one after the other, so their order is
    // fixed. 255 is the largest exit code a child can report.
    ASSERT_TRUE(child.Start({kShell, "-c", "printf 'out\\n'; printf 'err\\n' >&2; exit 255"}, options));
    EXPECT_GT(child.Pid(), 0);
    EXPECT_EQ(child.Wait(5000), 255);
    EXPECT_EQ(child.Output(), "out\nerr\n");
    EXPECT_EQ(child.Pid(), 0);
    // The first Wait reaped the child, so there is none left and this returns at once.
    EXPECT_FALSE(child.Wait(0).has_value());
}

TEST(ChildProcessTest, ArgumentsAreNeverSeenByAShell) {
    ChildProcess child;
    ChildProcess::Options options;
    options.captureOutput = true;
    // echo joins its arguments with single spaces. A shell would have replaced $HOME, run x and
    // taken the semicolon as the end of the command.
    ASSERT_TRUE(child.Start({"/bin/echo", "a b", "$HOME", "; exit 3", "`x`"}, options));
    EXPECT_EQ(child.Wait(5000), 0);
    EXPECT_EQ(child.Output(), "a b $HOME ; exit 3 `x`\n");
}

TEST(ChildProcessTest, EnvironmentChangesApplyToTheChildOnly) {
    setenv("TARQ_CHILD_TEST_KEEP", "kept", 1);
    setenv("TARQ_CHILD_TEST_GONE", "there", 1);
    ChildProcess child;
    ChildProcess::Options options;
    options.captureOutput = true;
    options.environment = {{"TARQ_CHILD_TEST_NEW", "new value"}, {"TARQ_CHILD_TEST_GONE", std::nullopt}};
    // The "-unset" form prints its word only when the variable is absent; one left set but empty
    // would print nothing.
    ASSERT_TRUE(child.Start(
        {kShell, "-c", "echo \"$TARQ_CHILD_TEST_KEEP|$TARQ_CHILD_TEST_NEW|${TARQ_CHILD_TEST_GONE-unset}\""},
        options));
    EXPECT_EQ(child.Wait(5000), 0);
    EXPECT_EQ(child.Output(), "kept|new value|unset\n");
    // The changes were made to a copy of the environment, so the parent's own variables are as
    // before.
    EXPECT_STREQ(getenv("TARQ_CHILD_TEST_GONE"), "there");
    EXPECT_EQ(getenv("TARQ_CHILD_TEST_NEW"), nullptr);
}

// The parent blocks and ignores signals; the child must start with the defaults, or a service
// restarted by a service program could not be stopped.
TEST(ChildProcessTest, ChildStartsWithDefaultSignalMaskAndDispositions) {
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    // A blocked mask and ignored signals both pass through an exec, so without a reset the child
    // would start with them.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
    struct sigaction ignore {}, previousAction{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGUSR1, &ignore, &previousAction), 0);

    ChildProcess child;
    ChildProcess::Options options;
    options.captureOutput = true;
    // /proc/self is grep's own entry; grep inherits its signal state from the shell that was
    // started.
    ASSERT_TRUE(child.Start({kShell, "-c", "grep -E '^Sig(Blk|Ign):' /proc/self/status"}, options));
    EXPECT_EQ(child.Wait(5000), 0);
    // Masks of signals 1 to 31; the C library keeps two real-time signals of its own.
    unsigned long long blockedMask = ~0ull, ignoredMask = ~0ull;
    ASSERT_EQ(sscanf(child.Output().c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blockedMask, &ignoredMask), 2)
        << child.Output();
    // Signal n is bit n - 1, so the low 31 bits cover signals 1 to 31; SIGTERM, number 15, would
    // show as 0x4000.
    EXPECT_EQ(blockedMask & 0x7FFFFFFFull, 0u);
    EXPECT_EQ(ignoredMask & 0x7FFFFFFFull, 0u);

    ChildProcess sleeper;
    ASSERT_TRUE(sleeper.Start({"/bin/sleep", "30"}));
    EXPECT_TRUE(sleeper.Signal(ProcessSignal::User1));
    // SIGUSR1 ends a process by default. Had the child inherited the parent's ignoring of it,
    // sleep would run on and Wait would time out.
    EXPECT_EQ(sleeper.Wait(5000), 128 + SIGUSR1);

    // Both settings outlast the test in this process, so they are put back for the tests that
    // follow.
    sigaction(SIGUSR1, &previousAction, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

TEST(ChildProcessTest, WaitTimesOutWhileTheChildRunsAndTheDestructorEndsIt) {
    int pid = 0;
    {
        ChildProcess child;
        ASSERT_TRUE(child.Start({"/bin/sleep", "30"}));
        pid = child.Pid();
        EXPECT_FALSE(child.Wait(50).has_value());
        // A time-out keeps the child held, which is what lets the destructor end it at the close
        // of this block.
        EXPECT_EQ(child.Pid(), pid);
    }
    // Signal 0 sends nothing and only asks whether the process exists. A killed child that was not
    // reaped would still be found.
    EXPECT_NE(kill(pid, 0), 0);  // killed and reaped: no such process
}

TEST(ChildProcessTest, ProgramThatCannotRunIsNotStarted) {
    ChildProcess child;
    EXPECT_FALSE(child.Start({"/nonexistent/program"}));
    EXPECT_FALSE(child.Start({}));
    EXPECT_EQ(child.Pid(), 0);
    EXPECT_EQ(ChildProcess::Run({kShell, "-c", "exit 7"}), 7);
}

}  // namespace
}  // namespace platform
