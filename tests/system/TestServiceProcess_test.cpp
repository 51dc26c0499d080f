// tarq.testsvc as the service manager and an administrator see it: the real executable run as a
// child process with its own machine root and unit folder, its command line, its status reports
// on a notification socket of the test's own, its signals and its log file.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/testing/ScopedMachineRoot.h"
#include "platform/testing/ScopedNotifySocket.h"
#include "platform/ServiceStatusFile.h"
#include "tests/system/testing/ServiceChild.h"
#include "tests/system/testing/TestServiceChild.h"

namespace fs = std::filesystem;

namespace {

const std::string kProgram = TESTSVC_PATH;
constexpr const char* kConfKey = "SOFTWARE\\Korrin\\Tarq\\tarq.testsvc\\conf";
constexpr const char* kLogKey = "SOFTWARE\\Korrin\\TARQ\\tarq.testsvc\\log";

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using Report = ServiceChild::Report;

struct Finished {
    std::optional<int> exitCode;
    std::string output;
};

class TestServiceProcessTest : public ::testing::Test {
protected:
    // The service's configuration with a free port: without it a start fails.
    TestServiceProcessTest() { TestServiceChild::WriteConfiguration(m_root.Path()); }

    // The program's command line with this test's machine root and unit folder.
    Finished Command(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{kProgram};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        platform::ChildProcess child;
        platform::ChildProcess::Options options = Options(false);
        options.captureOutput = true;
        options.captureError = true;
        if (!child.Start(argv, options)) return {};
        const std::optional<int> code = child.Wait(30000);
        return {code, child.Output()};
    }

    platform::ChildProcess::Options Options(bool underServiceManager) {
        platform::ChildProcess::Options options;
        options.environment = {{"TARQ_ROOT", m_root.Path().string()},
                               {"TARQ_UNIT_DIR", m_units.string()},
                               {"NOTIFY_SOCKET", std::nullopt}};
        if (underServiceManager) options.environment.back().second = m_notify.Address();
        return options;
    }

    // Starts the program as the service manager would, with the test's notification socket.
    bool StartService() { return m_service.Start({kProgram}, Options(true)); }

    // The next report, checked for a state that may be reported at all; an empty report on time-out.
    Report NextReport(int timeoutMs = 10000) {
        const std::optional<std::string> datagram = m_notify.Receive(timeoutMs);
        if (!datagram) return {};
        Report report = ServiceChild::Parse(*datagram);
        static const std::set<std::string> kReportable{"1", "4", "7"};  // stopped, running, paused
        EXPECT_TRUE(kReportable.count(report["TARQ_STATE"])) << "pending state reported: " << *datagram;
        EXPECT_EQ(report["TARQ_TYPE"], "48");
        EXPECT_EQ(report["TARQ_CONTROLS"], "3");
        return report;
    }

    void SetTuning(const char* name, uint32_t value) {
        ASSERT_TRUE(platform::RegistryKey::OpenOrCreate(kConfKey).WriteDword(name, value));
    }

    // Every line of the program's daily log files, oldest file first.
    std::vector<std::string> LogLines() {
        const fs::path folder = m_root.Path() / "drive_c" / "ProgramData" / "Korrin" / "Tarq" / "log";
        std::vector<fs::path> files;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            if (entry.path().filename().string().starts_with("tarq.testsvc-")) files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        std::vector<std::string> lines;
        for (const fs::path& file : files) {
            std::ifstream in(file);
            for (std::string line; std::getline(in, line);) lines.push_back(line);
        }
        return lines;
    }

    // Waits up to 30 s for a log line whose texts begin with `prefix`.
    bool WaitForLogText(const std::string& prefix) {
        for (const uint32_t start = platform::TickCount(); platform::TickCount() - start < 30000;
             platform::SleepMilliseconds(10)) {
            for (const std::string& line : LogLines())
                if (Texts(line).starts_with(prefix)) return true;
        }
        return false;
    }

    // The two texts of a log line (its last two tab-separated fields and any value after them).
    static std::string Texts(const std::string& line) {
        size_t tab = 0;
        for (int field = 0; field < 7 && tab != std::string::npos; ++field) tab = line.find('\t', tab + 1);
        return tab == std::string::npos ? std::string() : line.substr(tab + 1);
    }

    platform::ScopedMachineRoot m_root;
    const fs::path m_units = m_root.Path() / "units";
    platform::ScopedNotifySocket m_notify;
    platform::ChildProcess m_service;
};

TEST_F(TestServiceProcessTest, InstallWritesAnEnabledUnitThatSystemdAccepts) {
    const Finished first = Command({"install"});
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_EQ(first.output, "Install succeeded\n");
    const fs::path unit = m_units / "tarq.testsvc.service";
    const std::string text = ReadFile(unit);
    EXPECT_NE(text.find("Description=Korrin Tarq Test\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Type=notify\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ExecStart=\"" + fs::canonical(kProgram).string() + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Environment=\"TARQ_ROOT=" + m_root.Path().string() + "\"\n"), std::string::npos) << text;
    EXPECT_TRUE(fs::is_symlink(m_units / "multi-user.target.wants" / "tarq.testsvc.service"));

    platform::ChildProcess verify;
    platform::ChildProcess::Options options;
    options.captureOutput = true;
    options.captureError = true;
    ASSERT_TRUE(verify.Start({"/usr/bin/systemd-analyze", "verify", "--man=no", unit.string()}, options));
    EXPECT_EQ(verify.Wait(60000), 0) << verify.Output();
    EXPECT_EQ(verify.Output(), "");

    const Finished second = Command({"Install"});
    EXPECT_EQ(second.exitCode, 255);
    EXPECT_EQ(second.output, "Install failed\n");
    EXPECT_EQ(ReadFile(unit), text);
}

TEST_F(TestServiceProcessTest, InstallTakesNameAndDescriptionAndIgnoresTheRest) {
    const Finished installed = Command({"INSTALL", "tarq.other", "Other 100% test", "extra", "more"});
    EXPECT_EQ(installed.exitCode, 0);
    EXPECT_EQ(installed.output, "Install succeeded\n");
    EXPECT_FALSE(fs::exists(m_units / "tarq.testsvc.service"));
    const std::string text = ReadFile(m_units / "tarq.other.service");
    EXPECT_NE(text.find("Description=Other 100%% test\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("extra"), std::string::npos) << text;

    const Finished badName = Command({"install", "../escape"});
    EXPECT_EQ(badName.exitCode, 255);
    EXPECT_EQ(badName.output, "Install failed\n");

    const Finished removed = Command({"uNinstall", "tarq.other", "extra"});
    EXPECT_EQ(removed.exitCode, 0);
    EXPECT_EQ(removed.output, "Uninstall succeeded\n");
    EXPECT_FALSE(fs::exists(m_units / "tarq.other.service"));

    const Finished missing = Command({"uninstall", "tarq.other"});
    EXPECT_EQ(missing.exitCode, 255);
    EXPECT_EQ(missing.output, "Uninstall failed\n");
}

TEST_F(TestServiceProcessTest, UninstallRefusesARunningOrPausedServiceAndRemovesAStoppedOne) {
    ASSERT_EQ(Command({"install"}).exitCode, 0);
    ASSERT_TRUE(StartService());
    ASSERT_EQ(NextReport()["STATUS"], "running");
    for (const char* state : {"running", "paused"}) {
        const Finished refused = Command({"uninstall"});
        EXPECT_EQ(refused.exitCode, 255) << state;
        EXPECT_EQ(refused.output, "Service not stopped\nUninstall failed\n") << state;
        EXPECT_TRUE(fs::exists(m_units / "tarq.testsvc.service")) << state;
        if (std::string(state) == "running") {
            ASSERT_TRUE(m_service.Signal(platform::ProcessSignal::User1));
            ASSERT_EQ(NextReport()["STATUS"], "paused");
        }
    }
    ASSERT_TRUE(m_service.Signal(platform::ProcessSignal::Terminate));
    ASSERT_EQ(NextReport()["STATUS"], "stopped");
    ASSERT_EQ(m_service.Wait(10000), 0);

    const Finished removed = Command({"uninstall"});
    EXPECT_EQ(removed.exitCode, 0);
    EXPECT_EQ(removed.output, "Uninstall succeeded\n");
    EXPECT_FALSE(fs::exists(m_units / "tarq.testsvc.service"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_units / "multi-user.target.wants" / "tarq.testsvc.service")));
}

// A process that died without reporting stopped (killed) is stopped too.
TEST_F(TestServiceProcessTest, UninstallAfterTheServiceWasKilled) {
    ASSERT_EQ(Command({"install"}).exitCode, 0);
    ASSERT_TRUE(StartService());
    ASSERT_EQ(NextReport()["STATUS"], "running");
    ASSERT_TRUE(m_service.Signal(platform::ProcessSignal::Kill));
    ASSERT_EQ(m_service.Wait(10000), 128 + 9);
    EXPECT_EQ(Command({"uninstall"}).output, "Uninstall succeeded\n");
}

TEST_F(TestServiceProcessTest, ControlsDriveTheReportedStateAndTheLogRecordsTheLife) {
    ASSERT_TRUE(StartService());
    Report report = NextReport();
    EXPECT_EQ(report["READY"], "1");
    EXPECT_EQ(report["STATUS"], "running");
    EXPECT_EQ(report["TARQ_STATE"], "4");
    EXPECT_EQ(report["TARQ_WIN32_EXIT_CODE"], "0");
    const std::optional<platform::ServiceStatusRecord> file = platform::ReadServiceStatusFile("tarq.testsvc");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->status.currentState, 4u);
    EXPECT_EQ(file->processId, m_service.Pid());

    const struct {
        platform::ProcessSignal signal;
        const char* tuning;  // set to 0 before the signal, when given
        const char* status;
    } steps[] = {
        {platform::ProcessSignal::User1, nullptr, "paused"},
        {platform::ProcessSignal::User2, nullptr, "running"},
        {platform::ProcessSignal::User1, "TestService.pauseResult", "running"},  // Pause answered false
        {platform::ProcessSignal::Hangup, nullptr, "running"},                   // interrogate
    };
    for (const auto& step : steps) {
        if (step.tuning) SetTuning(step.tuning, 0);
        ASSERT_TRUE(m_service.Signal(step.signal));
        report = NextReport();
        EXPECT_EQ(report["STATUS"], step.status) << (step.tuning ? step.tuning : "");
        EXPECT_EQ(report.count("READY"), 0u);  // only with the first running report
    }
    SetTuning("TestService.pauseResult", 1);
    SetTuning("TestService.continueResult", 0);
    ASSERT_TRUE(m_service.Signal(platform::ProcessSignal::User1));
    EXPECT_EQ(NextReport()["STATUS"], "paused");
    ASSERT_TRUE(m_service.Signal(platform::ProcessSignal::User2));
    EXPECT_EQ(NextReport()["STATUS"], "paused");  // Continue answered false

    ASSERT_TRUE(m_service.Signal(platform::ProcessSignal::Terminate));
    report = NextReport();
    EXPECT_EQ(report["STOPPING"], "1");
    EXPECT_EQ(report["STATUS"], "stopped");
    EXPECT_EQ(report["TARQ_WIN32_EXIT_CODE"], "0");
    EXPECT_EQ(m_service.Wait(10000), 0);
    EXPECT_FALSE(m_notify.Receive(100).has_value());

    const std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(Texts(lines.front()), "Start Program Tarq Lib \t3.0.0.4") << lines.front();
    EXPECT_NE(lines.front().find("\t[INFO]\t"), std::string::npos) << lines.front();
    EXPECT_EQ(Texts(lines.back()), "End Program.\t") << lines.back();
    const auto count = [&lines](const std::string& texts) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return Texts(l) == texts; });
    };
    EXPECT_EQ(count("TestService::Pause\ttrue"), 2);
    EXPECT_EQ(count("TestService::Pause\tfalse"), 1);
    EXPECT_EQ(count("TestService::Continue\ttrue"), 1);
    EXPECT_EQ(count("TestService::Continue\tfalse"), 1);
    EXPECT_EQ(count("Start Program Tarq Lib \t3.0.0.4"), 1);
    // "start destruct" is a DEBUG entry: not written at the default level.
    EXPECT_EQ(count("\tstart destruct"), 0);
}

// A start that fails is reported once as stopped with exit code -1, and the object is stopped
// and deleted before the process tears down: its thread never runs after its Stop.
TEST_F(TestServiceProcessTest, FailedStartReportsStoppedAndEndsTheObjectBeforeTheTearDown) {
    SetTuning("TestService.startResult", 0);
    ASSERT_TRUE(platform::RegistryKey::OpenOrCreate(kLogKey).WriteDword("TestService", 6));
    ASSERT_TRUE(platform::RegistryKey::OpenOrCreate(kLogKey).WriteDword("TarqFactorySetupWin", 6));
    ASSERT_TRUE(platform::RegistryKey::OpenOrCreate(kLogKey).WriteDword("UtilFactorySetupWin", 6));
    SetTuning("TestService.startDelay", 300);  // the thread runs a few times during Start
    const uint32_t started = platform::TickCount();
    ASSERT_TRUE(StartService());
    Report report = NextReport();
    EXPECT_EQ(report["STATUS"], "stopped");
    EXPECT_EQ(report["STOPPING"], "1");
    EXPECT_EQ(report["TARQ_WIN32_EXIT_CODE"], "-1");
    EXPECT_EQ(report["TARQ_SERVICE_EXIT_CODE"], "0");
    EXPECT_EQ(report.count("READY"), 0u);
    // Well inside the 10 s a thread's exit waits before it gives up, whatever the machine's load.
    EXPECT_EQ(m_service.Wait(8000), 0);
    EXPECT_LT(platform::TickCount() - started, 8000u);
    EXPECT_FALSE(m_notify.Receive(100).has_value());

    const std::vector<std::string> lines = LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Texts(lines.back()), "End Program.\t");
    const auto first = [&lines](const std::string& prefix) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return Texts(l).starts_with(prefix); });
    };
    const auto lastCall = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& l) {
                              return Texts(l).starts_with("TestService::ThreadCall");
                          }).base();
    const auto stop = first("TestService::Stop");
    const auto startDestruct = first("\tstart destruct");
    ASSERT_NE(first("TestService::Start\tfalse"), lines.end());
    ASSERT_NE(lastCall, lines.begin()) << "the thread never ran";
    ASSERT_NE(stop, lines.end());
    ASSERT_NE(startDestruct, lines.end());
    EXPECT_LE(lastCall - lines.begin(), stop - lines.begin());  // lastCall is one past the last call
    EXPECT_LT(stop - lines.begin(), startDestruct - lines.begin());
}

// A stop that arrives while Start still runs waits for the start's report.
TEST_F(TestServiceProcessTest, StopDuringStartWaitsForTheRunningReport) {
    // The signal goes once Start runs (its thread's first call is logged), however slowly the
    // program came up, and Start then takes three seconds more.
    ASSERT_TRUE(platform::RegistryKey::OpenOrCreate(kLogKey).WriteDword("TestService", 6));
    SetTuning("TestService.startDelay", 3000);
    ASSERT_TRUE(StartService());
    ASSERT_TRUE(WaitForLogText("TestService::ThreadCall"));
    ASSERT_TRUE(m_service.Signal(platform::ProcessSignal::Terminate));
    EXPECT_EQ(NextReport()["STATUS"], "running");
    EXPECT_EQ(NextReport()["STATUS"], "stopped");
    EXPECT_EQ(m_service.Wait(10000), 0);
}

TEST_F(TestServiceProcessTest, StartedByHandItExitsAtOnceDoingNothingVisible) {
    const Finished run = Command({});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_FALSE(m_notify.Receive(200).has_value());
    EXPECT_FALSE(fs::exists(platform::ServiceStatusPath("tarq.testsvc")));
    EXPECT_TRUE(LogLines().empty());
    const Finished withArguments = Command({"run", "--verbose"});
    EXPECT_EQ(withArguments.exitCode, 0);
    EXPECT_EQ(withArguments.output, "");
}

}  // namespace
