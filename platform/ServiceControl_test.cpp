/*
 * Installs, queries and deletes services through the real ServiceControl functions, against files
 * in a temporary folder instead of the machine's unit folder. The fixture points TARQ_UNIT_DIR at
 * that folder and supplies a program with an awkward path. Tests then read back the unit, the
 * enabling link and the status file, and pass the unit to systemd-analyze where syntax matters.
 * Status tests write records directly with live, reaped and zombie process ids, so no service has
 * to run.
 */
#include "platform/ServiceControl.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/ChildProcess.h"
#include "platform/testing/ScopedMachineRoot.h"
#include "platform/ServiceStatusFile.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

// A file that cannot be opened reads as an empty string, so a check that some text is absent means
// something only once the file is known to exist.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The state letter of /proc/<pid>/stat ('Z' for a zombie).
char ProcessState(int pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself hold spaces or ")", so the search runs
    // from the end. In "12 (a) b) Z 1" the last ")" is followed by a space and then the state,
    // hence the offset of 2.
    const size_t name = stat.rfind(')');
    return name != std::string::npos && name + 2 < stat.size() ? stat[name + 2] : '?';
}

// A fresh machine root with the unit folder inside it, and a program to install.
class ServiceControlTest : public ::testing::Test {
protected:
    ServiceControlTest() {
        // The path members are already initialised when the constructor body runs. The folder is
        // read from the environment at every call, so setting it here covers the whole test.
        setenv("TARQ_UNIT_DIR", m_units.c_str(), 1);
        // copy_file does not create parent folders. The unit folder itself is not made here, so
        // the first install starts without one.
        fs::create_directories(m_program.parent_path());
        fs::copy_file("/bin/true", m_program);
    }
    ~ServiceControlTest() override { unsetenv("TARQ_UNIT_DIR"); }

    // systemd's own check of the unit file: its exit code and everything it printed.
    static std::pair<std::optional<int>, std::string> Verify(const fs::path& unit) {
        ChildProcess verify;
        ChildProcess::Options options;
        options.captureOutput = true;
        options.captureError = true;
        // A tool that cannot be started gives an empty code, which compares unequal to 0 and so
        // fails the caller's check.
        if (!verify.Start({"/usr/bin/systemd-analyze", "verify", "--man=no", unit.string()}, options)) return {};
        const std::optional<int> code = verify.Wait(60000);
        return {code, verify.Output()};
    }

    // Declaration order matters: both paths below are built from m_root, so it must be initialised
    // first.
    ScopedMachineRoot m_root;
    const fs::path m_units = m_root.Path() / "units";
    // A space, a specifier and a variable: each would break an unquoted ExecStart.
    const fs::path m_program = m_root.Path() / "Program Files" / "100% $HOME" / "tarq.test";
};

TEST_F(ServiceControlTest, InstalledUnitIsEnabledAndAcceptedBySystemd) {
    ASSERT_TRUE(CreateService("tarq.test", "Korrin Tarq Test", m_program.string()));
    const fs::path unit = m_units / "tarq.test.service";
    const std::string root = m_root.Path().string();
    // Comparing the whole text also catches extra or reordered lines. In the path "%" is doubled
    // because systemd expands specifiers there, while "$HOME" stays as written inside the quotes.
    EXPECT_EQ(ReadFile(unit),
              "[Unit]\nDescription=Korrin Tarq Test\n\n"
              "[Service]\nType=notify\nExecStart=\"" + root + "/Program Files/100%% $HOME/tarq.test\"\n"
              "Environment=\"TARQ_ROOT=" + root + "\"\n\n"
              "[Install]\nWantedBy=multi-user.target\n");
    const fs::path link = m_units / "multi-user.target.wants" / "tarq.test.service";
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), unit);
    EXPECT_TRUE(ServiceExists("tarq.test"));

    const auto [code, output] = Verify(unit);
    EXPECT_EQ(code, 0) << output;
    EXPECT_EQ(output, "");  // no warning either: the quoted path resolves to the program
}

TEST_F(ServiceControlTest, PercentInTheDescriptionIsNoSpecifier) {
    ASSERT_TRUE(CreateService("tarq.pct", "100% %Z sure", m_program.string()));
    const fs::path unit = m_units / "tarq.pct.service";
    // Both signs are doubled, the one before a space as well as the one in "%Z".
    EXPECT_NE(ReadFile(unit).find("Description=100%% %%Z sure\n"), std::string::npos);
    const auto [code, output] = Verify(unit);
    EXPECT_EQ(code, 0) << output;
    EXPECT_EQ(output, "");
}

TEST_F(ServiceControlTest, WithoutTarqRootNoEnvironmentLine) {
    // Copied into a string because the pointer from getenv may not outlive the unsetenv below.
    const std::string saved = getenv("TARQ_ROOT");
    unsetenv("TARQ_ROOT");
    const bool created = CreateService("tarq.noroot", "x", m_program.string());
    // Restored before the assertion, which would leave the test early and keep the variable unset.
    setenv("TARQ_ROOT", saved.c_str(), 1);
    ASSERT_TRUE(created);
    EXPECT_EQ(ReadFile(m_units / "tarq.noroot.service").find("Environment="), std::string::npos);
}

TEST_F(ServiceControlTest, SecondInstallFailsAndLeavesTheFirstUnit) {
    ASSERT_TRUE(CreateService("tarq.test", "first", m_program.string()));
    const std::string first = ReadFile(m_units / "tarq.test.service");
    EXPECT_FALSE(CreateService("tarq.test", "second", m_program.string()));
    EXPECT_EQ(ReadFile(m_units / "tarq.test.service"), first);
}

TEST_F(ServiceControlTest, BadNamesAndTextsAreRefusedLeavingNothing) {
    // Covers the empty name, path separators, a space, a newline, a glob character and bytes
    // outside ASCII. All four functions have to refuse each one.
    for (const char* name : {"", "a/b", "../x", "a b", "a\nb", "tarq*", "\xe3\x83\x86"}) {
        EXPECT_FALSE(IsValidServiceName(name)) << name;
        EXPECT_FALSE(CreateService(name, "x", m_program.string())) << name;
        EXPECT_FALSE(QueryServiceStatus(name).has_value()) << name;
        EXPECT_FALSE(DeleteService(name)) << name;
    }
    EXPECT_TRUE(IsValidServiceName("tarq.com.kq-r7_2"));
    // A newline would end the Description line and let the rest of the text add directives of its
    // own.
    EXPECT_FALSE(CreateService("tarq.a", "line\n[Service]\nExecStartPre=/bin/evil", m_program.string()));
    EXPECT_FALSE(CreateService("tarq.b", "tab\tbell\a", m_program.string()));
    EXPECT_FALSE(CreateService("tarq.c", "continued \\", m_program.string()));
    EXPECT_FALSE(CreateService("tarq.d", "x", m_program.string() + "\nExecStartPre=/bin/evil"));
    EXPECT_FALSE(CreateService("tarq.e", "x", "relative/program"));
    // A backslash and both kinds of quote come first, then two paths that are not UTF-8: 0x82 is a
    // continuation byte with no lead byte before it, and 0xC0 can never occur in UTF-8.
    for (const char* path : {"/opt/a\\b", "/opt/a\"b", "/opt/a'b", "/opt/\x82\xa0", "/opt/\xc0\xaf"}) {
        EXPECT_FALSE(CreateService("tarq.f", "x", path)) << path;
    }
    // Bytes outside ASCII are accepted in a path when they form valid UTF-8, although the same
    // bytes are refused in a name.
    EXPECT_TRUE(ServiceUnitText("x", "/opt/\xe3\x83\x86").has_value());
    EXPECT_FALSE(fs::exists(m_units / "tarq.a.service"));
    EXPECT_FALSE(fs::exists(m_units / "multi-user.target.wants" / "tarq.a.service"));
    // With an error code the iterator becomes the end iterator when the folder is absent, instead
    // of throwing. The loop then runs zero times, which is the expected outcome when nothing was
    // written.
    std::error_code noFolder;
    for (const auto& entry : fs::recursive_directory_iterator(m_units, noFolder)) {
        ADD_FAILURE() << "left behind: " << entry.path();
    }
}

TEST_F(ServiceControlTest, StatusFollowsTheStatusFileAndTheReportingProcess) {
    EXPECT_FALSE(QueryServiceStatus("tarq.test").has_value());  // not installed
    ASSERT_TRUE(CreateService("tarq.test", "x", m_program.string()));
    std::optional<ServiceStatus> status = QueryServiceStatus("tarq.test");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->currentState, kServiceStopped);  // never ran

    ServiceStatus running;
    running.serviceType = 0x30;
    running.currentState = kServiceRunning;
    running.controlsAccepted = 3;
    // This test process stands in as the reporter. It is alive, so the record has to come back
    // unchanged in every field.
    ASSERT_TRUE(WriteServiceStatusFile("tarq.test", {running, static_cast<int>(getpid())}));
    EXPECT_EQ(QueryServiceStatus("tarq.test"), running);

    // A reporter that has exited (reaped), and one that has exited but is not reaped yet.
    ChildProcess gone;
    ASSERT_TRUE(gone.Start({"/bin/true"}));
    const int gonePid = gone.Pid();
    // Waiting reaps the child, so its id no longer names a process when the record is written.
    ASSERT_EQ(gone.Wait(5000), 0);
    ASSERT_TRUE(WriteServiceStatusFile("tarq.test", {running, gonePid}));
    status = QueryServiceStatus("tarq.test");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->currentState, kServiceStopped);

    ChildProcess zombie;
    ASSERT_TRUE(zombie.Start({"/bin/true"}));
    ASSERT_TRUE(WriteServiceStatusFile("tarq.test", {running, zombie.Pid()}));
    // Polls for up to 5 seconds (500 times 10 ms) without calling Wait, which would reap the child
    // and remove the zombie. A zombie still has a process id and a /proc entry, so the mere
    // existence of the id must not count as alive.
    for (int i = 0; i < 500 && ProcessState(zombie.Pid()) != 'Z'; ++i) usleep(10000);
    ASSERT_EQ(ProcessState(zombie.Pid()), 'Z');
    status = QueryServiceStatus("tarq.test");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->currentState, kServiceStopped);

    // An unreadable record has to give no answer, not "stopped", which is the answer for a service
    // without any record.
    std::ofstream(ServiceStatusPath("tarq.test"), std::ios::trunc) << "garbage\n";
    EXPECT_FALSE(QueryServiceStatus("tarq.test").has_value());
}

TEST_F(ServiceControlTest, DeleteRemovesUnitLinkAndStatus) {
    ASSERT_TRUE(CreateService("tarq.test", "x", m_program.string()));
    ServiceStatus stopped;
    stopped.currentState = kServiceStopped;
    // Puts a status file in place so that its removal below is really tested.
    ASSERT_TRUE(WriteServiceStatusFile("tarq.test", {stopped, static_cast<int>(getpid())}));
    ASSERT_TRUE(DeleteService("tarq.test"));
    EXPECT_FALSE(ServiceExists("tarq.test"));
    // symlink_status looks at the link itself. A plain exists follows it, and would report a
    // leftover link as absent once the unit it points to is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_units / "multi-user.target.wants" / "tarq.test.service")));
    EXPECT_FALSE(fs::exists(ServiceStatusPath("tarq.test")));
    EXPECT_FALSE(DeleteService("tarq.test"));
    // Installable again afterwards.
    EXPECT_TRUE(CreateService("tarq.test", "x", m_program.string()));
}

}  // namespace
}  // namespace platform
