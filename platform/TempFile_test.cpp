/*
 * Creates files through Windows paths under a temporary machine root and inspects them through
 * host paths, where drive C: is the folder drive_c. Each refusal is followed by a look at what
 * must have stayed untouched.
 */
#include "platform/TempFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/testing/ScopedMachineRoot.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(TempFileTest, CreatesAPrivateEmptyFileOnlyWhereNothingIs) {
    ScopedMachineRoot root;
    fs::create_directories(root.Path() / "drive_c" / "t");
    ASSERT_TRUE(CreateExclusiveFile("C:\\t\\a.tmp"));
    const fs::path file = root.Path() / "drive_c" / "t" / "a.tmp";
    EXPECT_EQ(fs::file_size(file), 0u);
    // Masking with all nine permission bits also proves that group and others have none.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // An existing file is neither opened nor truncated.
    std::ofstream(file) << "kept";
    EXPECT_FALSE(CreateExclusiveFile("C:\\t\\a.tmp"));
    EXPECT_EQ(Contents(file), "kept");
    // Nor is a link followed, even one that leads nowhere.
    fs::create_symlink(root.Path() / "drive_c" / "t" / "elsewhere",
                       root.Path() / "drive_c" / "t" / "link.tmp");
    EXPECT_FALSE(CreateExclusiveFile("C:\\t\\link.tmp"));
    EXPECT_FALSE(fs::exists(root.Path() / "drive_c" / "t" / "elsewhere"));
    // A missing parent folder is a failure; it is not created.
    EXPECT_FALSE(CreateExclusiveFile("C:\\missing folder\\a.tmp"));
}

}  // namespace
}  // namespace platform
