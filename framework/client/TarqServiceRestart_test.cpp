/*
 * Tests the restart with stub shell scripts standing in for the real command and run as child
 * processes. Each stub writes the arguments it received to args.txt in its own folder, and the
 * tests compare that file, the returned bool and the error entries in the recording log sink. The
 * tests cover the default command, refused names, and a command taken from the registry together
 * with its failures.
 */
#include "framework/client/TarqServiceRestart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "framework/server/testing/TarqServiceConfigTestTables.h"
#include "platform/Registry.h"

namespace fs = std::filesystem;

namespace {

using Tables = TarqServiceConfigTestTables;

class TarqServiceRestartTest : public ::testing::Test {
protected:
    TarqServiceRestartTest() { m_log.SetName("TarqClientSessionProperty"); }

    // A stub restart command that records its argument count and arguments, one a line, in
    // <its folder>/args.txt, then sleeps and exits as told.
    void WriteStub(const fs::path& path, int exitCode, int sleepSeconds = 0) {
        fs::create_directories(path.parent_path());
        // The shell's printf repeats its format for each argument, so a call with "tarq.rec"
        // records "1\ntarq.rec\n" and a call without arguments "0\n". Each run overwrites the
        // previous record.
        std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$(dirname \"$0\")/args.txt\"\n"
                            << (sleepSeconds ? "sleep " + std::to_string(sleepSeconds) + "\n" : "")
                            << "exit " << exitCode << "\n";
        // The script is started directly, so it needs the execute permission.
        fs::permissions(path, fs::perms::owner_all);
    }
    fs::path DefaultStub() const { return m_tables.Host("C:\\Program Files\\Korrin\\Tarq\\bin\\RestartService.sh"); }
    static std::string Recorded(const fs::path& stub) {
        const fs::path args = stub.parent_path() / "args.txt";
        // The marker tells a command that never ran from one that ran without arguments, which
        // records "0\n".
        return fs::exists(args) ? Tables::ReadBytes(args) : "<not run>";
    }
    bool Run(const char* name, bool flag, int waitMs = 5000) {
        return TarqServiceRestart::Run(BaseString(Tables::kConfFolder), name, flag, waitMs, m_log);
    }
    int Logged(const std::string& text, const std::string& text2) const {
        int count = 0;
        for (const RecordingLogWriter::Entry& e : RecordingLogWriter::At(Tables::kFileSink)->Entries())
            if (e.level == 2 && e.text == text && e.text2.rfind(text2, 0) == 0) ++count;
        return count;
    }

    // Declared before m_log, so the tables exist when the logger is made and outlast it.
    Tables m_tables;
    BaseLog m_log{0, 0, kHandleNewValue};
};

TEST_F(TarqServiceRestartTest, RunsTheInstallationsCommandWithTheNameAsItsOnlyArgument) {
    WriteStub(DefaultStub(), 0);
    EXPECT_TRUE(Run("tarq.com.kq-r7", false));
    EXPECT_EQ(Recorded(DefaultStub()), "1\ntarq.com.kq-r7\n");

    EXPECT_TRUE(Run("", false)) << "no name: the installation's restart";
    EXPECT_EQ(Recorded(DefaultStub()), "0\n");
    EXPECT_TRUE(Run(nullptr, false));

    // Same path, new exit code: the arguments are still recorded, but Run must now answer false.
    WriteStub(DefaultStub(), 3);
    EXPECT_FALSE(Run("tarq.rec", false)) << "the command's own result counts";
    EXPECT_EQ(Recorded(DefaultStub()), "1\ntarq.rec\n");
    EXPECT_EQ(Logged(DefaultStub().string(), "restart command failed\t3"), 1);
}

TEST_F(TarqServiceRestartTest, UnsafeNamesAreRefusedWithoutRunningAnything) {
    WriteStub(DefaultStub(), 0);
    const struct {
        const char* name;
        const char* logged;  // a line break is logged escaped
    } cases[] = {{"a;b", "a;b"}, {"../x", "../x"}, {"a b", "a b"}, {"$(id)", "$(id)"},
                 {"x/y", "x/y"}, {"a\\b", "a\\b"}, {"a\nb", "a\\nb"}};
    // The cases share one stub, so a single name that got through would leave args.txt behind and
    // fail the later cases too.
    for (const auto& [name, logged] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Run(name, false));
        EXPECT_EQ(Logged("", std::string("unsafe service name:") + logged), 1);
        EXPECT_EQ(Recorded(DefaultStub()), "<not run>");
    }
    // With the flag false, the same empty name would run the installation's restart.
    EXPECT_FALSE(Run("", true)) << "a restart of a named service without a name";
    EXPECT_EQ(Recorded(DefaultStub()), "<not run>");
}

TEST_F(TarqServiceRestartTest, TheCommandIsASettingAndItsFailuresAreFalse) {
    const fs::path other = m_tables.Host("C:\\elsewhere\\restart");
    WriteStub(other, 0);
    const std::string key = "SOFTWARE\\Korrin\\Tarq\\" + m_tables.ProgramName() + "\\conf";
    platform::RegistryKey::OpenOrCreate(key).WriteString("TarqClientSessionProperty.restartCommand",
                                                          "C:\\elsewhere\\restart");
    EXPECT_EQ(TarqServiceRestart::CommandPath(BaseString(Tables::kConfFolder)), other.string());
    EXPECT_TRUE(Run("tarq.play", false));
    EXPECT_EQ(Recorded(other), "1\ntarq.play\n");

    platform::RegistryKey::OpenOrCreate(key).WriteString("TarqClientSessionProperty.restartCommand",
                                                          "C:\\missing\\restart");
    EXPECT_FALSE(Run("tarq.play", false));
    EXPECT_EQ(Logged("restart command not started", m_tables.Host("C:\\missing\\restart").string()), 1);

    // The stub sleeps 30 seconds against a wait of 200 ms, so the timeout is reached well before
    // it could exit with 0.
    WriteStub(other, 0, 30);
    platform::RegistryKey::OpenOrCreate(key).WriteString("TarqClientSessionProperty.restartCommand",
                                                          "C:\\elsewhere\\restart");
    EXPECT_FALSE(Run("tarq.play", false, 200)) << "a command that does not end within the wait";
    EXPECT_EQ(Logged("restart command timeout", other.string()), 1);
}

}  // namespace
