// The set-up as a program sees it: the probe program (testing/TarqFactorySetupProbe.cpp) is made of the
// set-up alone and runs with a machine root of the test's own.

#include "framework/program/TarqFactorySetup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/Registry.h"
#include "platform/testing/ScopedMachineRoot.h"

namespace fs = std::filesystem;

namespace {

const std::string kProbe = PROBE_PATH;

class TarqFactorySetupTest : public ::testing::Test {
protected:
    struct Run {
        std::optional<int> exitCode;
        std::string output;
    };

    Run Probe(const char* what) {
        platform::ChildProcess probe;
        platform::ChildProcess::Options options;
        options.captureOutput = true;
        options.environment = {{"TARQ_ROOT", m_root.Path().string()}};
        if (!probe.Start({kProbe, what}, options)) return {};
        const std::optional<int> code = probe.Wait(30000);
        return {code, probe.Output()};
    }

    fs::path LogFolder() const { return m_root.Path() / "drive_c" / "ProgramData" / "Korrin" / "Tarq" / "log"; }

    // The two texts of each line of the probe's daily log files, oldest first.
    std::vector<std::string> LogTexts() {
        std::vector<fs::path> files;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(LogFolder(), error)) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        std::vector<std::string> texts;
        for (const fs::path& file : files) {
            std::ifstream in(file);
            for (std::string line; std::getline(in, line);) {
                size_t tab = 0;
                for (int field = 0; field < 7 && tab != std::string::npos; ++field) tab = line.find('\t', tab + 1);
                texts.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
            }
        }
        return texts;
    }

    void SetLogLevel(const char* logger, uint32_t level) {
        ASSERT_TRUE(platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\TARQ\\tarq_setup_probe\\log")
                        .WriteDword(logger, level));
    }

    platform::ScopedMachineRoot m_root;
};

TEST_F(TarqFactorySetupTest, BeforeTheEntryPointEveryTableExistsAndNoThreadRuns) {
    const Run run = Probe("tables");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output,
              "BaseMutexFactory 0\n"
              "BaseLogWriterFactory 0\nBaseLogWriterFactory 1\nBaseLogWriterFactory 2\n"
              "BaseStringFactory 0\n"
              "BaseLogFactory 0\n"
              "BaseStopWatchFactory 0\n"
              "ThreadTraceFactory 0\n"
              "ThreadTraceEntryFactory 0\n"
              "BaseThreadFactory 0\nBaseThreadFactory 1\n"
              "UtilValueFactory 0\n"
              "BaseMemoryBlockFactory 0\nBaseMemoryBlockFactory 1\nBaseMemoryBlockFactory 2\n"
              "BaseMemoryBlockFactory 3\nBaseMemoryBlockFactory 4\nBaseMemoryBlockFactory 5\n"
              "BaseMemoryBlockFactory 6\nBaseMemoryBlockFactory 7\n"
              "BaseTimeFactory 0\n"
              "UtilValuesNodeFactory 0\n"
              "UtilValuesFactory 0\nUtilValuesFactory 1\n"
              "UtilSystemInfoFactory 0\n"
              "UtilValuesCipherFactory 0\n"
              "UtilValuesIOFactory 0\n"
              "UtilValuesIOSspFactory 0\n"
              "TarqMessageFactory 0\n"
              "TarqClientSessionManagerFactory 0\n"
              "TarqServerSessionManagerFactory 0\n"
              "TarqTransportSocketFactory 0\nTarqTransportSocketFactory 1\nTarqTransportSocketFactory 2\n"
              "TarqTransportSocketFactory 3\n"
              "TarqServerSocketFactory 0\n"
              "TarqClientSessionPropertyFactory 0\n"
              "TarqClientSessionStreamFactory 0\n"
              "TarqClientSessionControlFactory 0\n"
              "TarqServerSessionFactory 1\nTarqServerSessionFactory 2\nTarqServerSessionFactory 3\n"
              "TarqServerSessionFactory 4\n"
              "TarqServiceObjectCommonFactory 0\n"
              "TarqServiceObjectFactory\n"
              "TarqServiceObjectManagerFactory\n"
              "threads 1\n");
    // The system information made its folders; nothing was logged without a program start.
    EXPECT_TRUE(fs::is_directory(m_root.Path() / "drive_c" / "ProgramData" / "Korrin" / "Tarq" / "conf"));
    EXPECT_TRUE(LogTexts().empty());
}

TEST_F(TarqFactorySetupTest, ProgramStartWritesItsLineOnceAndTheTearDownEndsTheLog) {
    const Run run = Probe("start-twice");
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "bbbbb\n");  // the second call passes its code again
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Start Program Tarq Lib \t3.0.0.4", "End Program.\t"}));
    // The file sink kept the first prefix: no file named after the second call's name.
    for (const auto& entry : fs::directory_iterator(LogFolder())) {
        EXPECT_TRUE(entry.path().filename().string().starts_with("tarq_setup_probe-2")) << entry.path();
    }
}

TEST_F(TarqFactorySetupTest, TearDownWritesStartDestructOnlyAtDebug) {
    SetLogLevel("UtilFactorySetupWin", 6);
    SetLogLevel("TarqFactorySetupWin", 6);
    ASSERT_EQ(Probe("start-twice").exitCode, 0);
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                              "Start Program Tarq Lib \t3.0.0.4", "log name = \tTarqFactorySetupWin",
                              "\tstart destruct", "destruct\tTarqFactorySetupWin", "log name = \tUtilFactorySetupWin",
                              "\tstart destruct", "destruct\tUtilFactorySetupWin", "End Program.\t"}));
}

// A framework thread that nobody stopped is ended before the tear-down deletes anything it uses:
// the call that runs when main returns completes, with the system information still there, before
// the first "start destruct", and the process exits cleanly.
TEST_F(TarqFactorySetupTest, TearDownEndsRunningThreadsFirst) {
    SetLogLevel("TarqFactorySetupWin", 6);
    const Run run = Probe("leave-thread");
    EXPECT_EQ(run.exitCode, 0);
    const std::vector<std::string> texts = LogTexts();
    const auto destruct = std::find(texts.begin(), texts.end(), "\tstart destruct");
    ASSERT_NE(destruct, texts.end());
    int begun = 0, ended = 0;
    for (auto text = texts.begin(); text != texts.end(); ++text) {
        if (text->starts_with("tick begin\t")) ++begun;
        if (!text->starts_with("tick end\t")) continue;
        ++ended;
        EXPECT_EQ(*text, "tick end\t\t1");
        EXPECT_LT(text - texts.begin(), destruct - texts.begin());
    }
    EXPECT_GE(begun, 3);
    EXPECT_EQ(ended, begun);  // the call in progress at the end of main completed
    EXPECT_EQ(texts.back(), "End Program.\t");
}

}  // namespace
