/*
 * Runs a table of path spellings through the name cutter, then checks the path and name found for
 * the running test program.
 */
#include "platform/ProgramName.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace platform {
namespace {

TEST(ProgramNameTest, IsTheFileNameWithoutOneTrailingExe) {
    // The edges: separators may mix, "twice.exe.exe" loses one suffix only, and a path ending in a
    // separator gives an empty name.
    struct {
        const char* path;
        const char* name;
    } const cases[] = {
        {"tarq.rec", "tarq.rec"},
        {"/x/tarq.rec.exe", "tarq.rec"},
        {"/opt/tarq/bin/tarq.com.kq-r7", "tarq.com.kq-r7"},
        {"C:\\Program Files\\Tarq\\tarq.user.EXE", "tarq.user"},
        {"C:\\mixed/seps\\tarq.play.Exe", "tarq.play"},
        {"tarq.exe.rec", "tarq.exe.rec"},
        {"twice.exe.exe", "twice.exe"},
        {"tarq.exex", "tarq.exex"},
        {"tarqexe", "tarqexe"},
        {".exe", ".exe"},
        {"/x/", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ProgramNameFromPath(c.path), c.name) << c.path;
}

TEST(ProgramNameTest, NamesTheRunningTestProgram) {
    const std::string path = ExecutablePath();
    // Fails too on the empty path that ExecutablePath returns when readlink fails.
    EXPECT_TRUE(std::filesystem::path(path).is_absolute()) << path;
    EXPECT_EQ(ProgramName(), TEST_PROGRAM_NAME);
}

}  // namespace
}  // namespace platform
